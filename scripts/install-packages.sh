#!/usr/bin/env bash
# Installs the Debian packages that brondel needs and that are missing, and
# nothing else: packages already installed are never upgraded.
# Usage: scripts/install-packages.sh build|test
#   build: what building the program needs
#   test:  that and what the whole test run needs (tests/run_all.sh), the
#          Windows cross build and wine included
set -euo pipefail

build=(cmake g++ make libfast-float-dev libisal-dev libzstd-dev liblzma-dev)
test=(zlib1g-dev libbz2-dev gzip zstd xz-utils bzip2 libgtest-dev clang libclang-rt-14-dev clang-format clang-tidy groff-base man-db dpkg-dev lintian
  mingw-w64 libz-mingw-w64-dev nasm wine64 unzip
  tabix pigz lbzip2)

case "${1:-}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  *)
    echo "usage: $0 build|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "missing Debian packages: ${missing[*]}; install them as root" >&2
  exit 1
fi
echo "installing the missing Debian packages: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# --no-upgrade: a named package that is already there is left as it is.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-upgrade --no-install-recommends \
  "${missing[@]}" >/dev/null
