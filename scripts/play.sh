#!/usr/bin/env bash
# Builds inkmarch and starts the game; extra arguments go to the game (e.g. `sim --seconds 5`).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs" --target inkmarch
exec ./build/default/inkmarch "$@"
