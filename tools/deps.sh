# Debian packages the project needs; sourced by the demo, the test runner and CI.
TAV_PACKAGES=(
  cmake ninja-build g++ clang pkg-config
  libgtest-dev libbenchmark-dev
  libfuse3-dev fuse3 libmnl-dev nlohmann-json3-dev libmicrohttpd-dev
  libgnutls28-dev libyaml-dev libcrypt-dev openssl libseccomp-dev
  python3 graphviz librsvg2-bin curl jq
  iproute2 util-linux procps strace gdb
  scdoc man-db
  prometheus
)

# Installs the packages that are missing, and nothing when all are there.
tav_ensure_packages() {
  local missing=()
  local p
  for p in "${TAV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
