#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 60): fuzz/run.sh [SECONDS] [TARGET...]. Corpora are kept in
# build/fuzz/corpus/<target>.
set -euo pipefail
seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" \
  -DMEROVAN_BUILD_FUZZ=ON -DMEROVAN_BUILD_TESTS=OFF -DMEROVAN_BUILD_BENCH=OFF \
  -DVANTREL_AUTHORIZATION="${VANTREL_AUTHORIZATION:-tst4u7}" >/dev/null
targets="${*:-$(find "$root/fuzz" -name 'fuzz_*.cpp' -exec basename {} .cpp \; | sort)}"
cmake --build "$build" -j2 --target $targets
for target in $targets; do
  program=$(find "$build/fuzz" -type f -name "$target" -perm -u+x | head -n 1)
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  # Seeds and a dictionary of the target, when it has them (fuzz/<dir>/seeds/<target>/,
  # fuzz/<dir>/<target>.dict).
  extra=()
  for seeds in "$root"/fuzz/*/seeds/"$target"; do
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  done
  for dict in "$root"/fuzz/*/"$target".dict; do
    [ -f "$dict" ] && extra+=("-dict=$dict")
  done
  echo "== $target ($seconds s)"
  "$program" -max_total_time="$seconds" -print_final_stats=1 "${extra[@]}" "$corpus" 2>&1 | tail -n 12
done
