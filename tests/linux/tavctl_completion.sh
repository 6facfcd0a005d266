#!/usr/bin/env bash
# tavctl's bash completion offers the setting names (short, or with their prefix), the
# interfaces the daemon knows and the device IDs in its table, asked of the daemon that
# the command line's --root names; show takes a device ID as completed (the escaped form
# the tables show). bash-completion's own helpers are stood in for, so that the test
# needs only bash.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Completer" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
for frame in valid valid-v2 hostile-text; do in_ns "$B" "$FRAME_TOOL" send eth0 "$frame"; done
# The frames may be taken in by different receive threads, in either order: all three.
listed() { LC_ALL=C grep -qx -- "Device ID: $1" "$ROOT_a/net/tav/cache_dump"; }
for id in raw-sender raw-sender-2 'evil.*'; do wait_until 3 listed "$id" || fail "no neighbour $id"; done

_init_completion() {
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
  cur=${words[cword]}
  prev=${words[cword - 1]}
  split=false
}
_filedir() { :; }
complete() { :; }
. "$(dirname "$0")/../../packaging/completion/tavctl"
# completions WORD...: what TAB offers after the words (the last one being completed), sorted.
completions() {
  COMP_WORDS=("$TAVCTL" --root "$ROOT_a" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tavctl
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

hostile=$(printf '%q' 'evil\x1b[2J\xff\xfe\x5cid')
#   words                | offered
ROWS=(
  "set ''                | global_run hold_time hostname interfaces platform serial_num timer version "
  "get ti                | timer "
  "set tav_t             | tav_timer tav_tlv_platform tav_tlv_version "
  "show ''               | $hostile raw-sender raw-sender-2 "
  "show raw-sender-      | raw-sender-2 "
  "enable e              | eth0 "
  "monitor --f           | --follow "
  "set --sa              | --save "
)
for row in "${ROWS[@]}"; do
  IFS='|' read -r line want <<< "$row"
  eval "words=($line)"
  want=${want# }
  expect_eq "[$line] offers" "$(completions "${words[@]}")" "$want"
done
# What completion gives for the hostile ID, as the shell passes it on, finds it.
eval "id=$hostile"
output_has "Port ID:" tavctl_at a show "$id"
echo PASS
