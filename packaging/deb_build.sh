# Shared by the package tests (sourced): the tools a test needs, installed when missing,
# and the Debian package built with dpkg-buildpackage from a copy of the tree, so that the
# checkout stays as it is.

# install_missing PACKAGE...: apt-get installs those not installed yet.
install_missing() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
}

# build_deb SRC WORK: builds the package of the tree SRC in WORK/tav (log: WORK/build.log),
# with the build dependencies of debian/control installed first; sets DEB to the .deb.
build_deb() {
  local src=$1 work=$2 copy=$2/tav
  install_missing dpkg-dev debhelper
  mkdir -p "$copy"
  tar -C "$src" --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/tav \
    --exclude=./debian/.debhelper --exclude=./debian/tmp -cf - . | tar -C "$copy" -xf -
  if ! (cd "$copy" && dpkg-checkbuilddeps > /dev/null 2>&1); then
    echo "installing the build dependencies"
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq "$copy" > /dev/null
  fi
  echo "building the package (log: $work/build.log)"
  if ! (cd "$copy" && DEB_BUILD_OPTIONS="parallel=${PACKAGE_TEST_JOBS:-2}" \
          nice dpkg-buildpackage -us -uc -b) > "$work/build.log" 2>&1; then
    tail -60 "$work/build.log"
    echo "FAIL: dpkg-buildpackage"
    return 1
  fi
  DEB=$(ls "$work"/tav_*.deb)
}
