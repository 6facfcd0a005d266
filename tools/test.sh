#!/usr/bin/env bash
# Builds and runs every test: all of them under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the concurrency tests under ThreadSanitizer (the module's, and the network-namespace
# tests that drive tavd's threads at once). Installs missing Debian packages first.
# Each step's output goes to build/logs/; a step that passes prints one line, a step that
# fails prints its whole log.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
tav_ensure_packages

LOGS=build/logs
mkdir -p "$LOGS"

# step NAME COMMAND...: runs the command with its output in $LOGS/NAME.log.
step() {
  local name=$1 log="$LOGS/$1.log"
  shift
  local started=$SECONDS
  if "$@" > "$log" 2>&1; then
    local summary
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || true)
    echo "ok   $name ($((SECONDS - started)) s)${summary:+: $summary}"
  else
    echo "FAIL $name: its output follows ($log)"
    cat "$log"
    exit 1
  fi
}

for preset in debug tsan; do
  step "configure-$preset" cmake --preset "$preset"
  step "build-$preset" cmake --build --preset "$preset"
  step "test-$preset" ctest --preset "$preset"
done
