#!/usr/bin/env bash
# Checks that every source file is clang-format clean and clang-tidy clean.
# Usage: tests/check_style.sh BUILD_DIR [FUZZ_BUILD_DIR [WINDOWS_BUILD_DIR]]
# (builds with compile_commands.json; the fuzzer's sources are checked
# against the second one, the Windows-only sources against the third, by
# default build-windows, when they exist). Works in a git clone and in an
# unpacked source tarball alike.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
fuzz_build=${2:-build-fuzz}
windows_build=${3:-build-windows}

# The tracked files of a clone, or every file of the unpacked tarball.
sources_under() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files "$@"
  else
    local patterns=()
    for p in "$@"; do patterns+=(-o -path "./$p"); done
    find . -type f \( -false "${patterns[@]}" \) -not -path './build*' | sed 's|^\./||' | sort
  fi
}

mapfile -t sources < <(sources_under '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
tidy() {
  local db=$1
  shift
  printf '%s\n' "$@" | xargs -P "$(nproc)" -n 4 \
    clang-tidy -p "$db" --quiet --extra-arg=-Wno-unknown-warning-option 2> >(grep -v "warnings generated" >&2)
}
# What only the Windows build compiles is checked against it, with the
# cross compiler's C++ headers, which clang does not find by itself.
windows_only='^(src/io/os/win32/|tests/windows_)'
mapfile -t units < <(sources_under 'src/*.cpp' 'bench/*.cpp' 'tests/*.cpp' | grep -Ev "$windows_only")
tidy "$build" "${units[@]}"
if [ -f "$windows_build/compile_commands.json" ]; then
  mapfile -t windows_units < <(sources_under 'src/*.cpp' 'tests/*.cpp' | grep -E "$windows_only")
  cxx=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++
  printf '%s\n' "${windows_units[@]}" | xargs -P "$(nproc)" -n 4 \
    clang-tidy -p "$windows_build" --quiet --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-isystem"$cxx" --extra-arg=-isystem"$cxx/x86_64-w64-mingw32" --extra-arg=-isystem"$cxx/backward" \
    2> >(grep -v "warnings generated" >&2)
fi
if [ -f "$fuzz_build/compile_commands.json" ]; then
  mapfile -t fuzz_units < <(sources_under 'fuzz/*.cpp')
  tidy "$fuzz_build" "${fuzz_units[@]}"
fi
echo "style: clang-format and clang-tidy clean"
