#!/usr/bin/env bash
# Installs what is needed, builds, and starts the window. Arguments go to
# the program (for instance --dir DIR for another program folder). Without
# a display the command line runs instead, with the same arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build --target cartolane
  exec build/app/cartolane "$@"
fi
echo "no display: starting the command line (build/app/cartolane-cli --help lists its options)" >&2
cmake --build build --target cartolane-cli
exec build/app/cartolane-cli "$@"
