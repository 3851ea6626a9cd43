#!/usr/bin/env bash
# Builds everything and starts the converter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/bin/Converter ]; then
    exec build/bin/Converter
else
    echo "Built the libraries, the engine and the tests; the converter window does not exist yet."
fi
