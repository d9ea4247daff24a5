#!/usr/bin/env bash
# Installs what is missing, builds the optimised client and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMORA_TESTS=OFF >/dev/null
cmake --build build-rel --target vemora -j"$(nproc)"
exec ./build-rel/src/vemora "$@"
