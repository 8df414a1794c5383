#!/usr/bin/env bash
# Fuzzes the readers of untrusted and data input with libFuzzer (clang, ASan + UBSan), every
# target at once for the given wall-clock seconds (default 60). The corpus grows run to run in
# build/fuzz/corpus/; inputs that break a target land in build/fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds]      FUZZ_FORK=N runs N worker processes per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
out=build/fuzz

targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target "${targets[@]}"

mkdir -p "$out/corpus" "$out/findings" "$out/logs" "$out/seeds/level_loader"
# The game's own data seeds the level loader, and its strings make the dictionary.
cp data/*.json data/levels/*.json data/templates/*.json "$out/seeds/level_loader/"
{
  grep -rhoE '"[A-Za-z0-9_./# -]{1,40}"' data --include='*.json' | sort -u | sed 's/"/\\"/g; s/.*/"&"/'
  printf '"%s"\n' '{' '}' '[' ']' ':' ',' 'true' 'false' 'null' '-1' '0' '1e38' '0.5'
} > "$out/data.dict"

pids=()
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "$out/corpus/$name"
  dirs=("$out/corpus/$name")
  for d in "fuzz/seeds/$name" "$out/seeds/$name" "tests/reliability/fuzz/$name"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  flags=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
         -dict="$out/data.dict" -artifact_prefix="$out/findings/$name-")
  [ -n "${FUZZ_FORK:-}" ] && flags+=(-fork="$FUZZ_FORK")
  "$out/$t" "${flags[@]}" "${dirs[@]}" >"$out/logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
clean=0
for i in "${!targets[@]}"; do
  name=${targets[$i]#fuzz_}
  if wait "${pids[$i]}"; then
    execs=$(grep -ho 'stat::number_of_executed_units: [0-9]*' "$out/logs/$name.log" | awk '{s += $2} END {print s + 0}')
    echo "fuzz $name: ${execs} inputs in ${seconds} s, corpus $(ls "$out/corpus/$name" | wc -l), no finding"
    clean=$((clean + 1))
  else
    failed=$((failed + 1))
    echo "fuzz $name: FINDING (log: $out/logs/$name.log)"
    grep -E 'ERROR|SUMMARY|Test unit written|artifact' "$out/logs/$name.log" | head -20
  fi
done
echo "fuzz targets: $clean passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "Fix each finding and add its input to tests/reliability/fuzz/<target>/ as a regression case."
  exit 1
fi
