#!/usr/bin/env bash
# Builds inkmarch with warnings as errors and runs every test; then runs them all again under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, and fuzzes for a minute. The
# browser build and its tests run in between (scripts/web.sh test).
# Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset ci >/dev/null
cmake --build --preset ci -j"$jobs"
ctest --preset ci -j"$jobs"
# Every level must load, pass the level checks and be won by the autoplay bot on fixed seeds.
./build/ci/inkmarch validate --runs 10
# The browser build, played by touch in headless Chromium, and the command line in wasm under node.
bash scripts/web.sh test

cmake --preset debug >/dev/null
cmake --build --preset debug -j"$jobs"
(source scripts/sanitizer-env.sh && ctest --preset debug -j"$jobs")

bash scripts/fuzz.sh 60
