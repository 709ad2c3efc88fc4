#!/usr/bin/env bash
# Installs what the checks need (missing Debian packages only), builds
# everything and runs every check: the test suite (release build, long
# tests included), the suite under sanitizers, a fuzzing smoke run, source
# style, and the packages (contents and lintian).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# Each stage's heading says how long the checks have run so far.
stage() { echo "== $* ($((SECONDS - start)) s so far)"; }

bash scripts/install-packages.sh test

stage "build and test (release)"
cmake --workflow --preset release

stage "the test suite built with only portable POSIX calls, as for systems other than Linux (long tests left out)"
cmake --workflow --preset portable

stage "brondel.exe for Windows (mingw-w64): its test suite under wine, the same bytes as the Linux build, the zip"
cmake --workflow --preset windows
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

stage "the test suite under AddressSanitizer and UndefinedBehaviorSanitizer (long tests left out)"
cmake --workflow --preset sanitize

stage "the test suite under ThreadSanitizer (long tests left out)"
cmake --workflow --preset tsan

stage "fuzzing smoke run: the conversion against the literal model"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# New inputs go to the scratch folder first; the seed corpus is only read.
build-fuzz/fuzz/convert_fuzzer -max_total_time="${BRONDEL_FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
  "$corpus" fuzz/corpus 2>&1 | grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)'
stage "fuzzing smoke run: compressed input, and plain input compressed with gzip"
mkdir "$corpus/compressed"
build-fuzz/fuzz/compressed_fuzzer -max_total_time="${BRONDEL_FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
  "$corpus/compressed" fuzz/corpus-compressed fuzz/corpus 2>&1 |
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)'

stage "fuzzing smoke run: brondel's bzip2 decoder against libbz2"
mkdir "$corpus/bzip2"
build-fuzz/fuzz/bzip2_fuzzer -max_total_time="${BRONDEL_FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
  "$corpus/bzip2" fuzz/corpus-bzip2 2>&1 | grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)'

stage "style"
bash tests/check_style.sh build-test build-fuzz

stage "packages"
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
if tar tzf build-test/brondel-*.tar.gz | grep -q '/build[^/]*/'; then
  echo "source package holds a build folder" >&2
  exit 1
fi
lintian --tag-display-limit 0 "$deb" >build-test/lintian.txt 2>&1 || true
grep -v '^running with root privileges' build-test/lintian.txt || true
if grep -q '^E:' build-test/lintian.txt; then
  echo "lintian reports errors on $deb" >&2
  exit 1
fi
echo "packages: $deb and the source tarball look right; lintian reports no error"

stage "the style check from the source tarball"
src=$(mktemp -d)
trap 'rm -rf "$corpus" "$src"' EXIT
tar xzf build-test/brondel-*.tar.gz -C "$src"
(cd "$src"/brondel-* && cmake --preset release >/dev/null &&
  bash tests/check_style.sh build-test none)

echo "all checks passed in $((SECONDS - start)) s"
