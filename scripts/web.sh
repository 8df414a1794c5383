#!/usr/bin/env bash
# The browser build. Installs what is missing, builds Bullet, SDL2, ImGui and SQLite with emscripten
# from Debian's source packages (once: the prefix is cached under ${XDG_CACHE_HOME:-~/.cache}/inkmarch),
# then the game into build/web/ (index.html, inkmarch.js, inkmarch.wasm, inkmarch.data) and the
# command line for node into build/emscripten/inkmarch.js (sim, validate and replays).
# Usage: scripts/web.sh            build
#        scripts/web.sh serve [PORT]   build, then serve build/web on 127.0.0.1 (default port 8080)
#        scripts/web.sh test       build, then run the browser and node tests in tests/web/
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-build}
case "$what" in
  build|serve|test) ;;
  *) echo "usage: scripts/web.sh [build | serve [PORT] | test]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
# Debian's emscripten needs Debian's JavaScript modules (acorn), which a node of its own may not see.
export NODE_PATH=/usr/share/nodejs

prefix=$(bash scripts/web/deps.sh "$jobs" | tail -1)
build=build/emscripten
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DINKMARCH_WEB=ON \
  -DINKMARCH_WEB_PREFIX="$prefix" -DINKMARCH_WEB_OUT="$PWD/build/web" >/dev/null
cmake --build "$build" -j"$jobs" --target inkmarch_web inkmarch

case "$what" in
  build)
    ls -l build/web/
    ;;
  serve)
    port=${2:-8080}
    echo "inkmarch: open http://127.0.0.1:$port/ (Ctrl-C stops)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web
    ;;
  test)
    (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    node --test tests/web/
    ;;
esac
