#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan+UBSan) and runs each for SECONDS (default 30).
# Seeds come from fuzz/corpus/<target>/ and a dictionary from fuzz/<target>.dict when present; the
# run's own corpus stays in the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash tools/install-deps.sh
source tools/ccache-env.sh
build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_FUZZ=ON
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
failed=0
ran=0
while read -r target; do
  [ -n "$target" ] || continue
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
  echo "== $target: ${seconds}s"
  if "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
       -artifact_prefix="$build/$target-" "$corpus" "${seeds[@]}" > "$build/$target.log" 2>&1; then
    grep -E "^stat::number_of_executed_units" "$build/$target.log" || true
    ran=$((ran + 1))
  else
    echo "FAILED: $target"; tail -n 40 "$build/$target.log"
    failed=$((failed + 1))
  fi
done < "$build/fuzzers.txt"
echo "fuzz targets: $ran clean, $failed with findings"
[ "$failed" -eq 0 ]
