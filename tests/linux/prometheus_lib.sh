# For the tests that need Prometheus's own tools: promtool and prometheus from Debian's
# prometheus package (among tools/deps.sh's packages), installed here when missing.
# Sourced after lib.sh.

ensure_prometheus_package() {
  command -v promtool >/dev/null && command -v prometheus >/dev/null && return 0
  (
    . "$(dirname "${BASH_SOURCE[0]}")/../../tools/deps.sh"
    TAV_PACKAGES=(prometheus)
    tav_ensure_packages
  ) > "$WORK/apt.log" 2>&1 || skip "needs Debian's prometheus package (promtool): $(tail -n 1 "$WORK/apt.log")"
}

# check_exposition FILE: promtool's parser and linter accept the text.
check_exposition() {
  promtool check metrics < "$1" > "$WORK/promtool.out" 2>&1 ||
    fail "promtool refuses $1: $(head -n 5 "$WORK/promtool.out")"
}
