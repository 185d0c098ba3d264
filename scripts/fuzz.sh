#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 in a tree of their own and runs
# each one for a bounded time on a seed corpus written by the product's own
# writers. Exits non-zero when a target finds a crash, a leak or a timeout.
#
#   bash scripts/fuzz.sh            # 40 s per target, two minutes in all
#   NV_FUZZ_SECONDS=300 bash scripts/fuzz.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

seconds=${NV_FUZZ_SECONDS:-40}
build=${NV_FUZZ_BUILD_DIR:-build/fuzz}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -DNV_FUZZ=ON -DNV_TESTS=OFF
cmake --build "$build" -j "$jobs" --target read_detection_fuzz read_project_fuzz read_sidecar_fuzz fuzz_seeds

work="$build/fuzz-work"
rm -rf "$work/seeds"
mkdir -p "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$build/fuzz/fuzz_seeds" "$work/seeds"

status=0
for target in detection project sidecar; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus" "$work/artifacts-$target"
  echo "fuzz: read_$target for ${seconds}s"
  # -rss_limit_mb bounds what one input may make us allocate; -max_len keeps
  # inputs near the size of real files' headers and metadata.
  if ! "$build/fuzz/read_${target}_fuzz" "$corpus" "$work/seeds/$target" \
      -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$work/artifacts-$target/" -print_final_stats=1; then
    echo "fuzz: read_$target found a problem; see $work/artifacts-$target/" >&2
    status=1
  fi
done
exit $status
