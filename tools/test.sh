#!/usr/bin/env bash
# Builds and runs every test: all of them under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the concurrency tests under ThreadSanitizer. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
tav_ensure_packages
cmake --workflow --preset debug
cmake --workflow --preset tsan
