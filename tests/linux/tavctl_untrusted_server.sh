#!/usr/bin/env bash
# Root's tavctl takes nothing on trust from whoever answers on a socket: a change goes only
# to a socket file of root's whose server listened as root (not to one that user tav
# serves, as a parser taken over would); every text a server sends is escaped before it
# reaches the terminal, its errors included; an answer nested too deep is refused unread
# (it once ended tavctl with SIGSEGV); and the whole answer has one deadline, which a
# server that sends a byte now and then cannot stretch.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"
TAV_UID=$(id -u tav)
chmod 755 "$WORK"
mkdir -m 755 "$WORK/root" "$WORK/tav"
chown tav "$WORK/tav"

# Answers: a line (or lines) as a server would send them.
ESCAPES='\u001b]0;owned\u0007\u001b[2J\u009b31m'
printf '%s\n' "{\"ok\":false,\"error\":\"refused $ESCAPES\"}" > "$WORK/error.json"
printf '%s\n' "{\"ok\":true,\"message\":\"tav_timer: 60 -> 40 $ESCAPES\",\"warnings\":[\"$ESCAPES\",7]}" \
  > "$WORK/changed.json"
printf '%s\n' "{\"ok\":true,\"settings\":{\"$ESCAPES\":1,\"tav_interfaces\":[]}}" > "$WORK/status.json"
printf '%s\n' '{"ok":true}' "{\"event\":\"$ESCAPES\",\"neighbour\":{\"interface\":\"$ESCAPES\",\"device_id\":\"d\"}}" \
  > "$WORK/monitor.json"
{
  printf '{"ok":true,"neighbours":'
  head -c 100000 /dev/zero | tr '\0' '['
  head -c 100000 /dev/zero | tr '\0' ']'
  printf '}\n'
} > "$WORK/deep.json"
printf '%s\n' '{"ok":true,"neighbours":[]}' > "$WORK/slow.json"

# serve NAME OWNER LISTENER ANSWER DRIP_MS: a stand-in server at $WORK/OWNER/NAME whose
# file OWNER makes (root or tav) and that listens as LISTENER, answering with ANSWER.
SERVERS=0
serve() {
  local name=$1 owner=$2 listener=$3 answer=$4 drip=$5 listen_uid=-1 run=()
  [ "$owner" = tav ] && run=($(echo setpriv --reuid="$TAV_UID" --regid="$TAV_UID" --clear-groups))
  [ "$owner" = root ] && [ "$listener" = tav ] && listen_uid=$TAV_UID
  "${run[@]}" "$CONTROL_CLIENTS" answer "$WORK/$owner/$name" "$WORK/$answer.json" "$drip" "$listen_uid" \
    > "$WORK/$name.requests" 2>&1 &
  HELPER_PIDS+=("$!")
  wait_until 5 test -S "$WORK/$owner/$name" || fail "the stand-in $name did not bind: $(cat "$WORK/$name.requests")"
}

# The terminal's own bytes: C0 controls but the tab and the line feed, DEL and C1 controls (UTF-8).
raw_controls() { LC_ALL=C grep -caP '[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$1" || true; }

# --socket names the read-only socket (from which the one for changes follows) or the
# one for changes itself.
#  socket (owner, listener, answer)  | --socket     | tavctl         | exit | says (out or err)                 | asked
ROWS=(
  "t.admin.sock tav tav changed      | t.sock       | set timer 40   | 1 | belongs to uid $TAV_UID, not to root | no"
  "u.admin.sock tav tav changed      | u.admin.sock | set timer 40   | 1 | belongs to uid $TAV_UID, not to root | no"
  "l.admin.sock root tav changed     | l.sock       | set timer 40   | 1 | is served by uid $TAV_UID, not by root | no"
  "e.admin.sock tav tav changed      | e.sock       | debug pkt on   | 1 | belongs to uid $TAV_UID, not to root | no"
  "r.sock tav tav error              | r.sock       | status         | 1 | refused \\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m | yes"
  "c.admin.sock root root changed    | c.admin.sock | set timer 40   | 0 | tav_timer: 60 -> 40 \\x1b]0;owned\\x07 | yes"
  "f.admin.sock root root error      | f.sock       | clear counters | 1 | refused \\x1b]0;owned\\x07         | yes"
  "s.sock tav tav status             | s.sock       | status         | 1 | \\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m | yes"
  "m.sock tav tav monitor            | m.sock       | monitor        | 1 | tavd closed the connection         | yes"
  "d.sock root root deep             | d.sock       | neighbours     | 1 | nests deeper than 32 levels        | yes"
)
for row in "${ROWS[@]}"; do
  IFS='|' read -r server via command want says asked <<< "$row"
  read -r name owner listener answer <<< "$server"
  says=$(echo $says)
  serve "$name" "$owner" "$listener" "$answer" 0
  read -ra words <<< "$command"
  status=0
  timeout 20 "$TAVCTL" --socket "$WORK/$owner/$(echo $via)" "${words[@]}" > "$WORK/out" 2> "$WORK/err" || status=$?
  cat "$WORK/err" >> "$WORK/out"
  expect_eq "[$row] exit status ($(cat "$WORK/out"))" "$status" $(echo $want)
  grep -qF -- "$says" "$WORK/out" || fail "[$row] lacks '$says': $(cat "$WORK/out")"
  expect_eq "[$row] raw control bytes shown" "$(raw_controls "$WORK/out")" 0
  if [ "$(echo $asked)" = yes ]; then
    grep -q '^request {' "$WORK/$name.requests" || fail "[$row] nothing asked: $(cat "$WORK/$name.requests")"
  else
    ! grep -q '^request .' "$WORK/$name.requests" || fail "[$row] sent to the stand-in: $(cat "$WORK/$name.requests")"
  fi
done

# One deadline for the whole answer: a byte every 2 s would take 54 s to finish.
serve slow.sock tav tav slow 2000
start=$(date +%s%N)
status=0
timeout 40 "$TAVCTL" --socket "$WORK/tav/slow.sock" status > "$WORK/out" 2>&1 || status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
expect_eq "a slow answer: exit status ($(cat "$WORK/out"))" "$status" 1
grep -qF "did not answer within 10 s" "$WORK/out" || fail "a slow answer: $(cat "$WORK/out")"
[ "$took" -ge 9500 ] && [ "$took" -le 15000 ] || fail "a slow answer: tavctl gave up after $took ms, not 10 s"
echo PASS
