#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Arguments are
# passed to it (for instance --dir DIR for another program folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target cartolane-cli
exec build/app/cartolane-cli "$@"
