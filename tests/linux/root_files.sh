#!/usr/bin/env bash
# The files root opens for tavd (the settings file, the metrics' web configuration) are
# opened only through directories that nobody but root may change, never through a
# symbolic link, and only when they are root's and writable by nobody else: otherwise
# refused with a line, at start and on SIGHUP; the drop-ins beside the file too. A settings directory that tav may write,
# whose file tav swaps for a link to a file only root may read, gives away none of it. The
# web configuration is opened by the privileged part on SIGHUP, so it may stay root's
# alone.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"

make_namespace A
TAV=$(id -u tav)
chmod 755 "$WORK"
mkdir -m 755 "$WORK/etc" "$WORK/secret"
write_config "$WORK/secret/only-root.conf" "net.tav.tav_tlv_platform = Stolen" "net.tav.tav_hostname = stolen"
chmod 600 "$WORK/secret/only-root.conf"
write_config "$WORK/etc/a.conf" "net.tav.tav_tlv_platform = Own" "net.tav.tav_hostname = own" \
  "net.tav.tav_global_run = 1"

# At start: name|how the settings file is made unsafe|text of the refusal
while IFS='|' read -r name unsafe text; do
  mkdir -m 755 "$WORK/$name.d"
  cp "$WORK/etc/a.conf" "$WORK/$name.d/a.conf"
  eval "$unsafe"
  expect_start_refused "$name" "$A" "$WORK/$name.d/a.conf" "$WORK/$name.d/a.conf refused: ${text//DIR/$WORK/$name.d}"
done <<EOF_CASES
tav-dir|chown tav "\$WORK/\$name.d"|the directory DIR is owned by uid $TAV, not root
group-dir|chgrp tav "\$WORK/\$name.d"; chmod 775 "\$WORK/\$name.d"|the directory DIR is writable by group $(id -g tav)
open-dir|chmod 777 "\$WORK/\$name.d"|the directory DIR is writable by every user
link|mv "\$WORK/\$name.d/a.conf" "\$WORK/\$name.d/real.conf"; ln -s real.conf "\$WORK/\$name.d/a.conf"|a symbolic link
tav-file|chown tav "\$WORK/\$name.d/a.conf"|owned by uid $TAV, not root
open-file|chmod 666 "\$WORK/\$name.d/a.conf"|writable by others
EOF_CASES

# The drop-ins beside the file are held to the same: name|how a drop-in is made unsafe|text.
while IFS='|' read -r name unsafe text; do
  mkdir -m 755 "$WORK/$name" "$WORK/$name/etc"
  cp "$WORK/etc/a.conf" "$WORK/$name/etc/a.conf"
  mkdir -m 755 "$WORK/$name/etc/a.conf.d"
  write_config "$WORK/$name/etc/a.conf.d/50-x.conf" "net.tav.tav_hostname = dropped"
  eval "$unsafe"
  expect_start_refused "$name-run" "$A" "$WORK/$name/etc/a.conf" "$text"
done <<EOF_CASES
tav-drop-in|chown tav "\$WORK/\$name/etc/a.conf.d/50-x.conf"|50-x.conf: Operation not permitted: not read
open-drop-in|chmod 666 "\$WORK/\$name/etc/a.conf.d/50-x.conf"|50-x.conf: Operation not permitted: not read
EOF_CASES

# On SIGHUP: the directory handed to tav, which swaps the file for a link to root's file.
HASH='$2b$10$2oVpD5uMb4zwY./I58RO.Ov5Ex82ykXUBLc8DDCNdHghE5y.HtNya'
NEW_HASH='$2y$04$Af7jQbSRcaQMO9X.LP/4YOfxuO9wxkikVEZja8SxhwYsYuRiFZV2O'
write_web() { printf '%s\n' "basic_auth_users:" "  prometheus: '$1'" > "$WORK/etc/web.yml"; }
write_web "$HASH"
chmod 600 "$WORK/etc/web.yml"
start_daemon a "$A" "$WORK/etc/a.conf" --metrics-listen 127.0.0.1:9481 --metrics-web-config "$WORK/etc/web.yml"
grep -q "own" "$ROOT_a/sys/net/tav/tav_hostname" || fail "the settings file was not applied"
# Root's alone, the web configuration is read again all the same.
write_web "$NEW_HASH"
kill -HUP "$PID_a"
wait_until 10 grep -q "web.yml read again; the metrics are served as it says" "$WORK/a.log" ||
  fail "a web configuration that only root may read is not read again: $(tail -n 3 "$WORK/a.log")"

chown tav "$WORK/etc"
setpriv --reuid="$TAV" --regid="$(id -g tav)" --clear-groups \
  ln -sfn "$WORK/secret/only-root.conf" "$WORK/etc/a.conf"
setpriv --reuid="$TAV" --regid="$(id -g tav)" --clear-groups \
  ln -sfn "$WORK/secret/only-root.conf" "$WORK/etc/web.yml"
kill -HUP "$PID_a"
wait_until 10 grep -q "a.conf refused: the directory $WORK/etc is owned by uid $TAV, not root" "$WORK/a.log" ||
  fail "the settings file in tav's directory is not refused on SIGHUP: $(tail -n 3 "$WORK/a.log")"
wait_until 10 grep -q "web.yml refused: the directory $WORK/etc is owned by uid $TAV, not root" "$WORK/a.log" ||
  fail "the web configuration in tav's directory is not refused on SIGHUP: $(tail -n 3 "$WORK/a.log")"
got=$(setpriv --reuid=65534 --regid=65534 --clear-groups cat "$ROOT_a/sys/net/tav/tav_hostname")
expect_eq "the host name after SIGHUP" "$got" "own"
stop_daemon a
echo PASS
