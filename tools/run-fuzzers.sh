#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan+UBSan) and runs each for SECONDS (default 30),
# as many at once as there are cores.
# Seeds come from fuzz/corpus/<target>/ and a dictionary from fuzz/<target>.dict when present; the
# run's own corpus stays in the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash tools/install-deps.sh
source tools/ccache-env.sh
build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_FUZZ=ON
cmake --build "$build" -j"$(nproc)" --target fuzzers

# One target per core at a time; each writes its own log, read in list order at the end.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
run_one() {
  local target=$1 corpus="$build/corpus/$1" seeds=() dict=()
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  [ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
  if "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
       -artifact_prefix="$build/$target-" "$corpus" "${seeds[@]}" > "$build/$target.log" 2>&1; then
    echo clean > "$build/$target.result"
  else
    echo findings > "$build/$target.result"
  fi
}
targets=()
while read -r target; do
  [ -n "$target" ] && targets+=("$target")
done < "$build/fuzzers.txt"
echo "== ${#targets[@]} fuzz targets, ${seconds}s each, $(nproc) at a time"
for target in "${targets[@]}"; do
  rm -f "$build/$target.result"
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run_one "$target" &
done
wait

failed=0
ran=0
for target in "${targets[@]}"; do
  if [ "$(cat "$build/$target.result" 2>/dev/null)" = clean ]; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" || true)"
    ran=$((ran + 1))
  else
    echo "FAILED: $target"; tail -n 40 "$build/$target.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz targets: $ran clean, $failed with findings"
[ "$failed" -eq 0 ]
