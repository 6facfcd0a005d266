# has [GREP-OPTIONS] PATTERN: whether standard input holds the pattern. It reads all of it,
# as grep -q does not: a writer still writing after grep -q stopped at the first match
# ends with SIGPIPE, which pipefail takes for "no".
has() { grep "$@" > /dev/null; }
