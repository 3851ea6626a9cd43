#!/usr/bin/env bash
# Builds the program (build/bin/Converter beside its LibAV/ and vhook/ folders and Help.html) and
# starts it; the test command builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Converter
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "Built build/bin/Converter, but there is no desktop to show its window on (DISPLAY is not set)." >&2
    echo "Run it on a desktop, or see \"Looking at the windows\" in README.md (Xvfb or VNC)." >&2
    exit 1
fi
exec build/bin/Converter
