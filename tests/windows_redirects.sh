#!/usr/bin/env bash
# The Windows build under wine with its standard streams redirected by a
# Unix shell, where wine tells a handle's file index but not its volume:
# an output that may be the input is refused before anything is written,
# and an output that is the file standard output appends to is written
# through standard output, as the Linux build does. Each case runs with
# both builds; statuses and the files afterwards must agree.
# Usage: tests/windows_redirects.sh LINUX_BRONDEL|--build-linux WINDOWS_BRONDEL_EXE
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$1" = --build-linux ]; then
  (cd "$here" && cmake --preset program >/dev/null && cmake --build --preset program >/dev/null)
  linux=$here/build/brondel
else
  linux=$(realpath "$1")
fi
windows=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One case a line: the shell command, run with $B the program, then @@
# and the files compared afterwards.
cases=(
  '$B in.stack /dev/stdout >> in.stack@@in.stack'
  '$B in.stack out.bin >> in.stack@@in.stack out.bin'
  '$B /dev/stdin in.stack < in.stack@@in.stack'
  '$B /dev/stdin out.bin < in.stack@@out.bin'
  '$B in.stack out.bin > other.bin@@out.bin other.bin'
  'for i in 1 2 3; do $B in.stack all.bin >> all.bin || exit; done@@all.bin'
  '$B in.stack /dev/stdout > out.bin@@out.bin'
)
printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$linux" >"$work/linux.sh"
printf '#!/usr/bin/env bash\nexec bash %q %q "$@"\n' "$here/scripts/wine-run.sh" "$windows" >"$work/windows.sh"

run() { # SIDE COMMAND: runs COMMAND in a fresh $work/SIDE
  local side=$1 command=$2
  rm -rf "${work:?}/$side"
  mkdir "$work/$side"
  cp "$here/examples/example.stack" "$work/$side/in.stack"
  local status=0
  (cd "$work/$side" && B="bash $work/$side.sh" bash -c "$command") 2>/dev/null || status=$?
  echo "$status" >"$work/$side/status.txt"
}

failures=0
for c in "${cases[@]}"; do
  command=${c%@@*}
  files=${c#*@@}
  run linux "$command"
  run windows "$command"
  for f in status.txt $files; do
    if ! cmp -s "$work/linux/$f" "$work/windows/$f"; then
      echo "differs: $command: $f" >&2
      failures=$((failures + 1))
    fi
  done
done
echo "${#cases[@]} redirections, Linux build against Windows build under wine: $failures differences"
[ "$failures" -eq 0 ]
