#!/usr/bin/env bash
# Changes made with tavctl are told and, when asked, kept: each change logs one line with
# who asked (uid and pid, from the peer credentials) and what it did, refusals included;
# set says that a reload returns to the settings file, and set --save writes the change
# into the file's drop-in directory (FILE.d/*.conf, read after FILE in name order), which
# tavd reads again on SIGHUP, as its own user through its privileged part, and at start.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"

joined_pair "" ""
conf="$WORK/a.conf"
write_config "$conf" "net.tav.tav_tlv_platform = Kept" "net.tav.tav_timer = 60" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$conf"
wait_until 5 grep -q "parsing as user" "$WORK/a.log" || skip "tavd did not drop its privileges here"
S="$ROOT_a/sys/net/tav"
DROP_IN="$conf.d/90-tavctl.conf"
hup() { hup_daemon a; }
# change WORDS...: tavctl run as itself, so that $! is its pid; the daemon's line for it
# must name that pid.
change() {
  local status=0
  "$TAVCTL" --root "$ROOT_a" --config "$conf" "$@" > "$WORK/out" 2> "$WORK/err" &
  TAVCTL_PID=$!
  wait "$TAVCTL_PID" || status=$?
  return $status
}
logged() { grep -qF -- "tavd: change by uid 0 (pid $TAVCTL_PID)$1" "$WORK/a.log"; }

#   tavctl                    | exit | the daemon's line                          | tavctl says (stderr)
ROWS=(
  "set timer 30               | 0 | : tav_timer: 60 -> 30                        | not saved: a reload of tavd puts back"
  "set timer abc              | 1 | refused: tav_timer needs a decimal number    | needs a decimal number"
  "disable eth0               | 0 | : eth0: on -> off                            | -"
  "enable eth0                | 0 | : eth0: off -> on                            | -"
  "debug adj on               | 0 | : debug adj: off -> on                       | -"
  "debug adj on               | 0 | : debug adj: already on                      | -"
  "clear counters             | 0 | : counters cleared                           | -"
  "clear neighbours           | 0 | : neighbour table cleared (it held 0)        | -"
)
tavctl_at a enable eth0 > /dev/null 2>&1 || fail "eth0: $(tavctl_at a enable eth0 2>&1)"
lines=$(grep -c "change by uid" "$WORK/a.log")
for row in "${ROWS[@]}"; do
  IFS='|' read -r command want line says <<< "$row"
  read -ra words <<< "$command"
  line=$(echo $line)
  [[ $line == refused* ]] && line=" $line"
  says=$(echo $says)
  status=0
  change "${words[@]}" || status=$?
  expect_eq "[$row] exit status ($(cat "$WORK/err"))" "$status" $(echo $want)
  wait_until 2 logged "$line" || fail "[$row] no line 'change by uid 0 (pid $TAVCTL_PID)$line': $(grep 'change by' "$WORK/a.log")"
  lines=$((lines + 1))
  expect_eq "[$row] the daemon's lines of changes" "$(grep -c "change by uid" "$WORK/a.log")" "$lines"
  [ "$says" = - ] || grep -qF -- "$says" "$WORK/err" || fail "[$row] tavctl does not say '$says': $(cat "$WORK/err")"
done

# Unsaved, a reload puts the file's value back.
hup
expect_eq "the interval after a reload" "$(cat "$S/tav_timer")" 60

# Saved, a reload and a restart keep it; a later save of the same setting replaces its
# line, and the drop-in's line wins over the file's. Drop-ins are read in name order.
change set --save timer 30 || fail "set --save: $(cat "$WORK/err")"
grep -qF "saved in $DROP_IN: a reload or restart keeps it" "$WORK/err" || fail "set --save says: $(cat "$WORK/err")"
change set --save hostname kept-host || fail "set --save: $(cat "$WORK/err")"
change set --save timer 45 || fail "set --save: $(cat "$WORK/err")"
expect_eq "the drop-in's settings" "$(grep -v '^#' "$DROP_IN")" $'net.tav.tav_hostname = kept-host\nnet.tav.tav_timer = 45'
expect_eq "the drop-in's owner and mode" "$(stat -c '%U %a' "$DROP_IN" "$conf.d" | tr '\n' ' ')" "root 644 root 755 "
write_config "$conf.d/10-site.conf" "net.tav.tav_timer = 20" "net.tav.tav_serial_num = SITE1"
write_config "$conf.d/README" "not a drop-in: read only when its name ends in .conf"
hup
expect_eq "the interval after a reload" "$(cat "$S/tav_timer")" 45
expect_eq "a drop-in's own setting" "$(cat "$S/tav_serial_num")" SITE1
grep -q "a.conf read again, 1 setting changed" "$WORK/a.log" || fail "the reload: $(grep SIGHUP "$WORK/a.log")"
grep -qF "$conf.d/10-site.conf:2: net.tav.tav_serial_num changed from \"\" to \"SITE1\"" "$WORK/a.log" ||
  fail "no line naming the drop-in: $(grep 'changed from' "$WORK/a.log")"
stop_daemon a
start_daemon a "$A" "$conf"
expect_eq "the interval after a restart" "$(cat "$S/tav_timer")" 45
expect_eq "the host name after a restart" "$(cat "$S/tav_hostname")" kept-host

# A drop-in directory that another may write is not read, and says so.
chmod 777 "$conf.d"
hup
grep -qF "$conf.d is not root's, or others than its owner may write it: its drop-ins are not read; no setting changed" \
  "$WORK/a.log" || fail "an open drop-in directory: $(grep SIGHUP "$WORK/a.log")"
expect_fails 1 "cannot be saved: $conf.d is not root's alone, and tavd would not read it; nothing changed" \
  "$TAVCTL" --root "$ROOT_a" --config "$conf" set --save timer 50
expect_eq "the interval after a save that could not be" "$(cat "$S/tav_timer")" 45
chmod 755 "$conf.d"
# Nor is a link to one.
mv "$conf.d" "$WORK/elsewhere.d"
ln -s "$WORK/elsewhere.d" "$conf.d"
hup
grep -qF "$conf.d is not a directory (no symbolic link is followed): its drop-ins are not read; no setting changed" \
  "$WORK/a.log" || fail "a linked drop-in directory: $(grep SIGHUP "$WORK/a.log")"
rm "$conf.d"
mv "$WORK/elsewhere.d" "$conf.d"
# Nor a drop-in that is a link.
ln -s "$conf" "$conf.d/20-link.conf"
hup
grep -qF "$conf.d/20-link.conf is a symbolic link, not followed: not read; no setting changed" "$WORK/a.log" ||
  fail "a linked drop-in: $(grep SIGHUP "$WORK/a.log")"
rm "$conf.d/20-link.conf"
# Another user is refused by the socket for changes before anything is looked at or saved.
chmod 755 "$WORK"
expect_fails 1 "permission denied: only root may change tavd's settings" \
  setpriv --reuid=65534 --regid=65534 --clear-groups "$TAVCTL" --root "$ROOT_a" --config "$conf" set --save timer 50
expect_eq "the drop-in after another user's save" "$(grep -c timer "$DROP_IN")" 1
expect_fails 2 "--save goes with set alone" "$TAVCTL" --root "$ROOT_a" --save debug adj off
stop_daemon a
echo PASS
