#!/usr/bin/env bash
# The browser build's figures in one run: file sizes (raw and gzip), time to the first frame in
# headless Chromium, and the game's fixed step with 2,000 minions natively and in wasm under node.
# Usage: bench/web.sh   (builds what is missing: the web build, game_bench natively and for node)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/web.sh build >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build build/emscripten -j"$(nproc 2>/dev/null || echo 2)" --target game_bench >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)" --target game_bench >/dev/null
(cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)

printf '%-16s %12s %12s\n' file bytes gzip
for f in index.html inkmarch.js inkmarch.wasm inkmarch.data; do
  printf '%-16s %12d %12d\n' "$f" "$(stat -c %s "build/web/$f")" "$(gzip -9c "build/web/$f" | wc -c)"
done
node bench/web/first_frame.mjs 5
echo "native: $(./build/default/game_bench --crowd 2000)"
echo "wasm:   $(node build/emscripten/game_bench.js --crowd 2000)"
