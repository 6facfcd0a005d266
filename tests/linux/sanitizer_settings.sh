#!/usr/bin/env bash
# The tests' settings for a sanitizer build hold however the machine is loaded. ldd writes
# its lines one at a time; a reader that stops at the first match must not turn the answer
# into "no" (which once left ASan's quarantine on in a memory test, and its RSS grew by
# 55 MB). A stand-in ldd writes the runtime's line, waits, then writes more, so that a
# grep -q in a pipe ends it early on every try. And a daemon started with the quarantine on
# is caught before anything is measured.
. "$(dirname "$0")/lib.sh"
[ -n "${NOTIFY_RECEIVER:-}" ] || skip "needs NOTIFY_RECEIVER"

mkdir "$WORK/bin"
cat > "$WORK/bin/ldd" << 'LDD'
#!/bin/sh
echo "	libasan.so.8 => /lib/x86_64-linux-gnu/libasan.so.8 (0x00007f0000000000)"
sleep 0.2
for i in 1 2 3 4 5 6 7 8; do echo "	lib$i.so => /lib/x86_64-linux-gnu/lib$i.so (0x00007f0000000000)"; done
LDD
chmod +x "$WORK/bin/ldd"
real_tavd=$TAVD
(
  PATH="$WORK/bin:$PATH"
  TAVD=/a/sanitizer/build
  unset ASAN_OPTIONS
  rss_margin 100
  expect_eq "the RSS margin of an AddressSanitizer build" "$RSS_MARGIN_KB" 8192
  [[ ${ASAN_OPTIONS:-} == *quarantine_size_mb=0* ]] || fail "ASan's quarantine left on: ASAN_OPTIONS='${ASAN_OPTIONS:-}'"
  if linked_with "$TAVD" libtsan; then fail "a ThreadSanitizer runtime seen in an AddressSanitizer build"; fi
) || exit 1

# A program of this build that waits, started as a daemon would be: without the setting it
# is refused when it maps ASan's runtime; with it, or without the runtime, it passes.
linked_with "$real_tavd" libasan || skip "not an AddressSanitizer build"
waiting() {
  env ${1:+ASAN_OPTIONS=$1} "$NOTIFY_RECEIVER" "$WORK/notify.$RANDOM" 30 > /dev/null &
  WAITING=$!
  HELPER_PIDS+=("$WAITING")
  wait_until 5 grep -q libasan "/proc/$WAITING/maps" || fail "the stand-in daemon did not start"
}
RSS_MARGIN_KB=8192
waiting ""
if (expect_rss_settings "$WAITING") 2> /dev/null; then fail "a daemon with ASan's quarantine on was not caught"; fi
waiting "quarantine_size_mb=0"
(expect_rss_settings "$WAITING") || fail "a daemon with the quarantine off was refused"
echo PASS
