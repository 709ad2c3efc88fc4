#!/usr/bin/env bash
# Installs what the checks need (missing Debian packages only), builds
# everything and runs every check: the test suite (release build, long
# tests included) and its portable-POSIX variant, the Windows build under
# wine, the suite under sanitizers, a fuzzing smoke run, source style, and
# the packages (contents, lintian, the source tarball).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
names=()
seconds=()
current=""
stageStart=$SECONDS
# Each stage's heading says how long the checks have run so far; the run
# ends with a line per stage and the seconds it took.
endStage() {
  if [ -n "$current" ]; then
    names+=("$current")
    seconds+=($((SECONDS - stageStart)))
  fi
}
stage() {
  endStage
  current=$1
  stageStart=$SECONDS
  echo "== $2 ($((SECONDS - start)) s so far)"
}
summary() {
  endStage
  current=""
  echo "== seconds a stage:"
  for i in "${!names[@]}"; do printf '  %-10s %5d\n' "${names[$i]}" "${seconds[$i]}"; done
  printf '  %-10s %5d\n' total $((SECONDS - start))
}

stage packages-in "the Debian packages the checks need"
bash scripts/install-packages.sh test

stage release "build and test (release), the long tests included"
cmake --workflow --preset release

stage portable "the same test objects linked with only portable POSIX calls below them, as for systems other than Linux (long tests left out)"
cmake --workflow --preset portable

stage windows "brondel.exe for Windows (mingw-w64): its test suite under wine, the same bytes as the Linux build, the zip"
# The Linux program the Windows build is compared with: the release build's.
BRONDEL_LINUX_PROGRAM=$PWD/build-test/brondel cmake --workflow --preset windows
echo "skipped under Windows, with the reason (none expected: tests/windows_console_test.cpp says what is left out):"
grep -A1 ': Skipped$' build-windows/Testing/Temporary/LastTest.log | grep -v '^--$' | sed 's/^/  /' || true
(cd build-windows && rm -f brondel-*-win64.zip && cpack -G ZIP >/dev/null)
zip=$(ls build-windows/brondel-*-win64.zip)
listing=$(unzip -Z1 "$zip")
for f in brondel.exe README.md brondel.txt changelog.txt copyright.txt; do
  grep -q "/$f\$" <<<"$listing" || {
    echo "$zip lacks $f" >&2
    exit 1
  }
done
echo "zip: $zip holds the program and its documents"

stage asan "the test suite under AddressSanitizer and UndefinedBehaviorSanitizer (long tests left out)"
cmake --workflow --preset sanitize

stage tsan "the test suite under ThreadSanitizer (long tests left out)"
cmake --workflow --preset tsan

stage fuzz "fuzzing smoke runs, a minute each: the conversion against the literal model and the bzip2 decoder against libbz2 side by side (one CPU each), then compressed input"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# New inputs go to a scratch folder first; the seed corpora are only read.
# Each fuzzer's report goes to a file of its own, shown once it has ended.
fuzz() {
  local name=$1
  shift
  mkdir "$corpus/$name"
  build-fuzz/fuzz/${name}_fuzzer -max_total_time="${BRONDEL_FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
    "$corpus/$name" "$@" >"$corpus/$name.log" 2>&1
}
report() {
  echo "$1:"
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$corpus/$1.log" | sed 's/^/  /'
}
fuzz convert fuzz/corpus &
convertRun=$!
fuzz bzip2 fuzz/corpus-bzip2 &
bzip2Run=$!
status=0
wait "$convertRun" || status=$?
report convert
wait "$bzip2Run" || status=$?
report bzip2
if [ "$status" -ne 0 ]; then
  cat "$corpus/convert.log" "$corpus/bzip2.log" >&2
  exit 1
fi
# Alone: its conversions run on several threads.
fuzz compressed fuzz/corpus-compressed fuzz/corpus || {
  cat "$corpus/compressed.log" >&2
  exit 1
}
report compressed

stage style "style: clang-format and clang-tidy over every file"
# clang-tidy reads each source file's own compile command: trees configured
# (not built) without the test suite's batches.
cmake --preset release -B build-style -DBRONDEL_UNITY_TESTS=OFF >/dev/null
cmake --preset windows -B build-style-windows -DBRONDEL_UNITY_TESTS=OFF >/dev/null
bash tests/check_style.sh build-style build-fuzz build-style-windows

stage packages "the Debian package and the source tarball"
(cd build-test && rm -f brondel_*.deb brondel-*.tar.gz && cpack -G DEB >/dev/null &&
  cpack --config CPackSourceConfig.cmake >/dev/null)
deb=$(ls build-test/brondel_*_amd64.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/brondel ./usr/share/man/man1/brondel.1.gz ./usr/share/doc/brondel/changelog.gz \
  ./usr/share/doc/brondel/copyright; do
  grep -qx "$f" <<<"$contents" || {
    echo "$deb lacks $f" >&2
    exit 1
  }
done
lintian --tag-display-limit 0 "$deb" >build-test/lintian.txt 2>&1 || true
grep -v '^running with root privileges' build-test/lintian.txt || true
if grep -q '^E:' build-test/lintian.txt; then
  echo "lintian reports errors on $deb" >&2
  exit 1
fi
echo "packages: $deb looks right; lintian reports no error"

stage tarball "the source tarball: every file of the tree, and the program built from it alone"
tarball=$(ls build-test/brondel-*.tar.gz)
if tar tzf "$tarball" | grep -q '/build[^/]*/'; then
  echo "$tarball holds a build folder" >&2
  exit 1
fi
src=$(mktemp -d)
trap 'rm -rf "$corpus" "$src"' EXIT
tar xzf "$tarball" -C "$src"
root=$(echo "$src"/brondel-*)
# Every tracked file: what the builds, the tests and the style check read.
missing=$(comm -23 <(git ls-files | sort) <(cd "$root" && find . -type f | sed 's|^\./||' | sort))
if [ -n "$missing" ]; then
  echo "$tarball lacks:" >&2
  echo "$missing" >&2
  exit 1
fi
(cd "$root" && cmake --preset program >/dev/null && cmake --build --preset program >/dev/null)
"$root/build/brondel" examples/example.stack "$src/example.bin" -f:s
build-test/brondel examples/example.stack "$src/expected.bin" -f:s
cmp "$src/example.bin" "$src/expected.bin"
echo "tarball: $tarball holds every tracked file, and the program built from it converts the example"

summary
echo "all checks passed in $((SECONDS - start)) s"
