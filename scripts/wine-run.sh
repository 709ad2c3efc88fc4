#!/usr/bin/env bash
# Runs a Windows program under wine, quietly, in a wine prefix of its own
# (BRONDEL_WINEPREFIX, else build-windows/wine next to this script's
# folder): the emulator through which CTest runs the Windows tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${BRONDEL_WINEPREFIX:-$here/build-windows/wine}
export WINEDEBUG=-all
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -d "$WINEPREFIX" ]; then
  # The first start of a prefix makes it and says so on standard error:
  # done once here, apart, so that no test sees those lines.
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$(dirname "$WINEPREFIX")" "$wine" cmd /c exit 0 >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
