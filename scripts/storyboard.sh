#!/usr/bin/env bash
# Renders each level's key moments (menu, a stroke, a wall break, a gate, the crossing, each
# countdown step, mid-fight, a win, a loss) offscreen into one contact sheet PNG.
# Usage: scripts/storyboard.sh [sheet.png] [extra storyboard options, e.g. --levels 1,3 --frames DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/storyboard.png}"
shift || true
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(( $(nproc 2>/dev/null || echo 2) > 8 ? 8 : $(nproc 2>/dev/null || echo 2) ))" --target inkmarch
mkdir -p "$(dirname "$out")"
# The win is the autoplay bot's run; the loss is PLAY and then nothing (idle.json).
./build/default/inkmarch storyboard --out "$out" --loss-input scripts/storyboard/idle.json "$@"
