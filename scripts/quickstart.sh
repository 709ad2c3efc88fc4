#!/usr/bin/env bash
# Installs what the build needs, builds the program alone, converts the
# bundled example stack and shows the numbers it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh build
cmake --preset program >/dev/null
cmake --build --preset program
./build/brondel examples/example.stack example.bin -f:s
echo "examples/example.stack -> example.bin ($(stat -c %s example.bin) bytes, single precision):"
od -A d -t f4 example.bin
