#!/usr/bin/env bash
# A neighbour's device ID holding controls, format characters that reorder or hide text, and
# a NUL: tavctl's JSON, of the neighbours and of the monitor, stays valid and holds none of
# them raw; its table escapes them. "host" and "host" with a NUL after it are two neighbours
# that every view of tavctl tells apart.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs python3 "its json.tool checks the JSON"

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Watcher" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"

"$TAVCTL" --root "$ROOT_a" monitor --json > "$WORK/monitor.json" &
HELPER_PIDS+=("$!")
watching() { tavctl_at a status | has "control clients 2"; }
wait_until 3 watching || fail "the monitor did not connect"

# hid, ESC, BEL, CR, DEL, CSI (U+009B), a right-to-left override (U+202E), a zero-width
# space (U+200B), a NUL, den; then host, and host with a NUL.
for id in 6869641b070d7fc29be280aee2808b0064656e 686f7374 686f737400; do
  in_ns "$B" "$FRAME_TOOL" send-id eth0 "$id"
done
three() { [ "$(tavctl_at a --no-legend | wc -l)" -eq 3 ]; }
wait_until 3 three || fail "a does not list the three neighbours: $(tavctl_at a)"
monitored() { [ "$(grep -c '"event":"added"' "$WORK/monitor.json")" -eq 3 ]; }
wait_until 2 monitored || fail "the monitor did not print three additions: $(cat "$WORK/monitor.json")"
tavctl_at a --json > "$WORK/neighbours.json"
# tavd's own answer, as any client of its socket reads it (tavctl writes its JSON anew).
python3 - "${ROOT_a%/}.sock" > "$WORK/tavd.json" <<'PY'
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.connect(sys.argv[1])
    s.sendall(b'{"command":"neighbours"}\n')
    line = b""
    while not line.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        line += chunk
sys.stdout.buffer.write(line)
PY

# Valid JSON, with each of them as its escape and none raw: no C0 control, DEL, C1 control
# (C2 80 to C2 9F in UTF-8), U+202E or U+200B.
escaped='"device_id":"hid\u001b\u0007\r\u007f\u009b\u202e\u200b\u0000den","device_id_length":19,"port"'
for file in neighbours.json tavd.json; do
  python3 -m json.tool "$WORK/$file" > /dev/null || fail "json.tool refuses $file: $(cat "$WORK/$file")"
done
python3 -m json.tool --json-lines "$WORK/monitor.json" > /dev/null || fail "json.tool refuses: $(cat "$WORK/monitor.json")"
for file in neighbours.json tavd.json monitor.json; do
  grep -qF -- "$escaped" "$WORK/$file" || fail "$file lacks the escaped device ID: $(cat "$WORK/$file")"
  [ "$(tr -d '\n' < "$WORK/$file" | LC_ALL=C tr -d '\040-\176\200-\377' | wc -c)" -eq 0 ] ||
    fail "$file holds a raw control byte: $(od -c "$WORK/$file" | head -n 20)"
  for raw in $'\xc2[\x80-\x9f]' $'\xe2\x80\xae' $'\xe2\x80\x8b'; do
    if LC_ALL=C grep -q -- "$raw" "$WORK/$file"; then fail "$file holds a raw C1 or format character"; fi
  done
done
json=$(cat "$WORK/neighbours.json")
[[ $json != *'"device_id_hex"'* ]] || fail "a device ID of valid UTF-8 got a _hex twin: $json"
[[ $json == *'"device_id":"host","device_id_length":4,'* ]] || fail "JSON of host: $json"
[[ $json == *'"device_id":"host\u0000","device_id_length":5,'* ]] || fail "JSON of host and a NUL: $json"

# The table: every one of them escaped, and the two hosts apart.
ids=$(tavctl_at a --no-legend | cut -f 2 | sort)
expect_eq "device IDs in the table" "$ids" "$(printf '%s\n' 'hid\x1b\x07\x0d\x7f\xc2\x9b\xe2\x80\xae\xe2\x80\x8b\x00den' \
  'host' 'host\x00' | sort)"

stop_daemon a
echo PASS
