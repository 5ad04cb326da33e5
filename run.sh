#!/usr/bin/env bash
# Installs what is missing, builds the release programs and starts the desktop program
# Lumacrest with the given arguments ([--max-pixels N] [FILE]).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target lumacrest >/dev/null
exec build/app/lumacrest "$@"
