#!/usr/bin/env bash
# tavctl against two daemons that hear each other: its table and its JSON show what the
# other side advertises; show, stats and the filters by interface; a neighbour's hostile
# text escaped in the table and valid in the JSON.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 192.0.2.2/24
start_alpha_and_beta

output_has "tav_global_run: 0 -> 1" tavctl_at a set global_run 1
output_has "tav_global_run: 0 -> 1" tavctl_at b set tav_global_run 1
lists() { tavctl_at "$1" neighbours | has -F "$2"; }
wait_until 6 lists a "tav-b(SN42)" || fail "a's tavctl does not list b: $(tavctl_at a neighbours)"
wait_until 6 lists b "tav-a" || fail "b's tavctl does not list a: $(tavctl_at b neighbours)"

# To a pipe: a header, then tab-separated fields; the seconds left are the last field.
table=$(tavctl_at a neighbours)
expect_eq "a's header" "$(head -n 1 <<< "$table")" \
  "$(printf 'INTERFACE\tDEVICE ID\tPORT\tADDRESS\tPLATFORM\tCAPABILITIES\tTTL')"
expect_eq "a's row" "$(sed -n 2p <<< "$table" | cut -f 1-6)" \
  "$(printf 'eth0\ttav-b(SN42)\teth0\t192.0.2.2\tBeta Platform\tHost')"
[ "$(wc -l <<< "$table")" -eq 2 ] || fail "a lists more than b: $table"
expect_eq "b's row" "$(tavctl_at b --no-legend | cut -f 1-6)" \
  "$(printf 'eth0\ttav-a\teth0\t192.0.2.1\tAlpha Platform\tHost')"
expect_eq "a's rows on eth0" "$(tavctl_at a neighbours eth0 --no-legend | cut -f 2)" "tav-b(SN42)"
expect_fails 1 "no interface eth9" tavctl_at a neighbours eth9

json=$(tavctl_at a --json)
for field in '"interface":"eth0"' '"device_id":"tav-b(SN42)"' '"port":"eth0"' '"platform":"Beta Platform"' \
  '"capabilities":["Host"]' '"addresses":[{"family":"ip","address":"192.0.2.2"}]' '"ad_version":'; do
  [[ $json == *"$field"* ]] || fail "a's JSON lacks $field: $json"
done
[[ $json == *'"seconds_left":'* ]] || fail "a's JSON lacks the seconds left: $json"

output_has "Platform:              Beta Platform" tavctl_at a show "tav-b(SN42)"
output_has "Address:               ip 192.0.2.2" tavctl_at a show "tav-b(SN42)"
expect_fails 1 "no neighbour with device ID nobody" tavctl_at a show nobody
expect_fails 2 "Try 'tavctl show --help'" tavctl_at a show

# The counters and a's figures on eth0: it took b's advertisements in.
in_a=$(tavctl_at a stats --no-legend | sed -n 's/^Total packets Input\t//p')
[ "${in_a:-0}" -ge 1 ] || fail "a's stats count no input: $(tavctl_at a stats)"
eth0=$(tavctl_at a stats eth0 --no-legend)
[ "$(cut -f 1 <<< "$eth0")" = eth0 ] && [ "$(cut -f 2 <<< "$eth0")" -ge 1 ] && [ "$(cut -f 5 <<< "$eth0")" = 1 ] ||
  fail "a's figures on eth0: $eth0"

# A neighbour's text with a terminal escape, a tab, a backslash and bytes that are not UTF-8.
in_ns "$B" "$FRAME_TOOL" send eth0 hostile-text
wait_until 3 lists a 'evil' || fail "a does not list the hostile neighbour"
row=$(tavctl_at a --no-legend | grep '^eth0	evil')
expect_eq "escaped device ID" "$(cut -f 2 <<< "$row")" 'evil\x1b[2J\xff\xfe\x5cid'
expect_eq "escaped port" "$(cut -f 3 <<< "$row")" 'p\x09qé'
if tavctl_at a | has $'\x1b'; then fail "the table holds a raw escape byte"; fi
json=$(tavctl_at a --json)
[[ $json == *'"device_id":"evil\u001b[2J'$'\xef\xbf\xbd\xef\xbf\xbd''\\id"'* ]] || fail "JSON device ID: $json"
[[ $json == *'"device_id_hex":"6576696c1b5b324afffe5c6964"'* ]] || fail "JSON device ID bytes: $json"
[[ $json == *'"port":"p\tqé"'* ]] || fail "JSON port: $json"
[[ $json != *'"port_hex"'* ]] || fail "a UTF-8 port got a _hex twin: $json"
output_has 'evil\x1b[2J\xff\xfe\x5cid' tavctl_at a show $'evil\x1b[2J\xff\xfe\\id'

stop_daemon a
stop_daemon b
echo PASS
