#!/usr/bin/env bash
# Plays the game in a real window under a virtual X server of its own, as a player would: PLAY,
# a drag across the ground, a focus loss mid-stroke, F1 on and off, M for mute, close. Prints what it found
# in a few lines and leaves the screenshots, the trace and the game's log in a folder it names.
# Uses the newest existing build (build/<preset>); builds one only when there is none.
# Usage: scripts/window-check.sh [OUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

newest=""
for dir in build/*/; do
  [ -x "$dir/inkmarch" ] || continue
  if [ -z "$newest" ] || [ "$dir/inkmarch" -nt "$newest/inkmarch" ]; then newest=${dir%/}; fi
done
if [ -z "$newest" ]; then
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  newest=build/default
  cmake --build "$newest" -j"$(nproc 2>/dev/null || echo 2)" --target inkmarch inkmarch-window-check
elif [ ! -x "$newest/inkmarch-window-check" ] || [ "$newest/inkmarch-window-check" -ot "$newest/inkmarch" ]; then
  cmake --build "$newest" -j"$(nproc 2>/dev/null || echo 2)" --target inkmarch-window-check >/dev/null
fi

out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/inkmarch-window-check-XXXXXX")}
echo "window check of $newest/inkmarch (built $(date -r "$newest/inkmarch" '+%F %T'))"
# A sanitized build (the sanitizer or the fuzz preset) leaks nothing of its own, but needs the
# suite's settings to say so.
if grep -qE '^INKMARCH_(SANITIZE|FUZZ):BOOL=ON' "$newest/CMakeCache.txt" 2>/dev/null; then
  source scripts/sanitizer-env.sh
fi
exec "$newest/inkmarch-window-check" --game "$newest/inkmarch" --out "$out"
