#!/usr/bin/env bash
# The Windows build under wine against the Linux build, on the same inputs
# and arguments: every output byte, standard output and error, and status
# must be the same. Inputs: the worked example, random stacks (numbers of
# every form, damaged ones, CR LF lines, Ctrl-Z bytes), each compressed
# format whole and cut short, and the argument and file errors; then
# standard streams that the shell redirected.
# Usage: tests/windows_differential.sh LINUX_BRONDEL|--build-linux WINDOWS_BRONDEL_EXE [STACKS]
#   --build-linux: the Linux program of this tree, built (or brought up to
#   date) with the preset `program` first; or, when BRONDEL_LINUX_PROGRAM
#   names it, the one a Linux build of this tree already made
#   (tests/run_all.sh passes the release build's).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$1" = --build-linux ] && [ -x "${BRONDEL_LINUX_PROGRAM:-}" ]; then
  linux=$(realpath "$BRONDEL_LINUX_PROGRAM")
elif [ "$1" = --build-linux ]; then
  (cd "$here" && cmake --preset program >/dev/null && cmake --build --preset program >/dev/null)
  linux=$here/build/brondel
else
  linux=$(realpath "$1")
fi
windows=$(realpath "$2")
stacks=${3:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/examples/example.stack" "$work/example.stack"

python3 - "$work" "$stacks" <<'PY'
import random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261213)
keys = ["ns", "nr", "nt", "x0", "y0", "z0", "dx", "dy", "dz", "sx", "sy", "sz"]
def number():
    kind = rng.randrange(12)
    if kind == 0: return str(rng.randrange(-10**6, 10**6))
    if kind == 1: return f"{rng.uniform(-1e3, 1e3):.{rng.randrange(1, 12)}f}"
    if kind == 2: return f"{rng.uniform(-10, 10):.{rng.randrange(1, 18)}e}".replace("e", rng.choice("eE"))
    if kind == 3: return rng.choice(["NaN", "nan", "inf", "-Infinity", "+0", "-0.0", "1e39", "1e-46", "1e309", "4.9e-324"])
    if kind == 4: return "0." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(20, 60)))
    if kind == 5: return rng.choice(["3-4", "1,5", "1..2", ".", "-", "e5", "0x1p3", "END", "1e", "+-1"])
    return f"{rng.uniform(-1e6, 1e6):.6g}"
def blank():
    return rng.choice([" ", " ", "\t", "\n", "\r\n", "  ", "\x1a", "\v", "\f"])
for i in range(count):
    parts = []
    entries = 12 if rng.random() > 0.1 else rng.randrange(0, 12)
    for k in range(entries):
        parts.append(f"{keys[k]} {number() if rng.random() < 0.05 else rng.randrange(1, 100)}\n")
    n = rng.choice([0, 1, 5, 200, 5000, 40000])
    values = []
    for j in range(n):
        values.append(number() if rng.random() < 0.9 else str(j))
        values.append(blank())
    if rng.random() < 0.3:
        values.append(rng.choice(["END\n", "---\ntrailer\n", "NaN 4 5\n", "1 2 3"]))
    with open(f"{work}/random{i}.stack", "w", newline="") as f:
        f.write("".join(parts) + "".join(values))
PY

inputs=(example.stack)
for f in "$work"/random*.stack; do inputs+=("$(basename "$f")"); done
cat "$work"/random*.stack >"$work/mixed.stack"
for tool in gzip xz zstd bzip2; do
  ext=$(case $tool in gzip) echo gz ;; xz) echo xz ;; zstd) echo zst ;; bzip2) echo bz2 ;; esac)
  "$tool" -c <"$work/mixed.stack" >"$work/mixed.stack.$ext"
  size=$(stat -c %s "$work/mixed.stack.$ext")
  head -c $((size * 2 / 3)) "$work/mixed.stack.$ext" >"$work/cut.stack.$ext"
  inputs+=("mixed.stack.$ext" "cut.stack.$ext")
done
printf 'ns 1\nnr 2\n' >"$work/short.stack"

# One argument list a line; % separates the arguments.
cases=()
for input in "${inputs[@]}"; do
  cases+=("$input%out.bin%-f:s" "$input%out.bin%-f:d")
done
cases+=("short.stack%out.bin" "missing.stack%out.bin" "example.stack%example.stack" "example.stack%no/such/out.bin"
  "example.stack%out.bin%-f:t" "example.stack%out.bin%-f:x" "example.stack" "" "--help" "--version"
  "example.stack%out.bin%-f:s%extra" "example.stack%-f:s" "example.stack%out.bin%s")

run() { # SIDE PROGRAM ARGS...: runs in $work/SIDE, leaves status, stdout, stderr, out.bin
  local side=$1
  shift
  rm -rf "${work:?}/$side"
  mkdir "$work/$side"
  (cd "$work" && find . -maxdepth 1 -type f -exec cp {} "$side/" \;)
  local status=0
  (cd "$work/$side" && "$@" >stdout.txt 2>stderr.txt) || status=$?
  echo "$status" >"$work/$side/status.txt"
}

# brondel never fails without a word on standard error. A Windows run that
# ends in failure having printed nothing was ended by the emulator (wine's
# server ends its processes with status 1 when it is itself stopped, say),
# not by the program: such a run, where Linux differs, is run once more, and
# said so, so that a fault of the emulator's is not taken for the program's.
silentFailure() { # SIDE
  [ "$(cat "$work/$1/status.txt")" != 0 ] && [ ! -s "$work/$1/stdout.txt" ] && [ ! -s "$work/$1/stderr.txt" ]
}

failures=0
for c in "${cases[@]}"; do
  IFS=% read -r -a args <<<"$c"
  run linux "$linux" "${args[@]}"
  run windows bash "$here/scripts/wine-run.sh" "$windows" "${args[@]}"
  if silentFailure windows && ! silentFailure linux; then
    echo "note: brondel ${args[*]}: under wine, status $(cat "$work/windows/status.txt") with nothing printed; run again" >&2
    run windows bash "$here/scripts/wine-run.sh" "$windows" "${args[@]}"
  fi
  for f in status.txt stdout.txt stderr.txt out.bin; do
    if [ -e "$work/linux/$f" ] || [ -e "$work/windows/$f" ]; then
      if ! cmp -s "$work/linux/$f" "$work/windows/$f"; then
        echo "differs: brondel ${args[*]}: $f" >&2
        diff <(head -c 600 "$work/linux/$f" | od -c | head -20) <(head -c 600 "$work/windows/$f" | od -c | head -20) >&2 || true
        failures=$((failures + 1))
      fi
    fi
  done
done
echo "${#cases[@]} runs compared, Linux build against Windows build under wine: $failures differences"

# Standard streams a Unix shell redirected, where wine tells a handle's file
# index but not its volume: an output that may be the input is refused
# before anything is written, and an output that is the file standard
# output appends to is written through it, as on Linux. One case a line:
# the command, $B the program, then @@ and the files compared afterwards.
redirects=(
  '$B in.stack /dev/stdout >> in.stack@@in.stack'
  '$B in.stack out.bin >> in.stack@@in.stack out.bin'
  '$B /dev/stdin in.stack < in.stack@@in.stack'
  '$B /dev/stdin out.bin < in.stack@@out.bin'
  '$B in.stack out.bin > other.bin@@out.bin other.bin'
  'for i in 1 2 3; do $B in.stack all.bin >> all.bin || exit; done@@all.bin'
  '$B in.stack /dev/stdout > out.bin@@out.bin'
  # Closed standard streams: refused before anything is read (98, 99).
  '$B in.stack /dev/stdout >&-@@in.stack'
  '$B /dev/stdin out.bin <&-@@in.stack'
)
printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$linux" >"$work/linux.sh"
printf '#!/usr/bin/env bash\nexec bash %q %q "$@"\n' "$here/scripts/wine-run.sh" "$windows" >"$work/windows.sh"
redirected() { # SIDE COMMAND: runs COMMAND in a fresh $work/SIDE
  rm -rf "${work:?}/$1"
  mkdir "$work/$1"
  cp "$work/example.stack" "$work/$1/in.stack"
  local status=0
  (cd "$work/$1" && B="bash $work/$1.sh" bash -c "$2") 2>/dev/null || status=$?
  echo "$status" >"$work/$1/status.txt"
}
redirectFailures=0
for c in "${redirects[@]}"; do
  redirected linux "${c%@@*}"
  redirected windows "${c%@@*}"
  for f in status.txt ${c#*@@}; do
    if ! cmp -s "$work/linux/$f" "$work/windows/$f"; then
      echo "differs: ${c%@@*}: $f" >&2
      redirectFailures=$((redirectFailures + 1))
    fi
  done
done
echo "${#redirects[@]} redirections by the shell compared: $redirectFailures differences"
[ "$failures" -eq 0 ] && [ "$redirectFailures" -eq 0 ]
