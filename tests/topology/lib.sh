# What the picture tests share, sourced once HERE names their folder: the tool, the folder
# the pictures stay in, a scratch folder removed at exit, and fail.
. "$HERE/../support/has.sh"
TOOL="$HERE/../../tools/tav-topology"
OUT=${TOPOLOGY_OUT:-/tmp/tav-topology}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# topology_start NAME: WORK made for this test, and OUT; a test that draws PNGs skips
# without rsvg-convert.
topology_start() {
  command -v rsvg-convert >/dev/null || { echo "SKIP: needs rsvg-convert (librsvg2-bin)"; exit 77; }
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  mkdir -p "$OUT"
}
