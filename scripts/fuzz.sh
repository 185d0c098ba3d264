#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 in a tree of their own and runs
# each one for a bounded time on a seed corpus written by the product's own
# writers. Exits non-zero when a target finds a crash, a leak or a timeout.
#
# Targets: the detection, project and sidecar readers on raw bytes; the
# project archive's "project.json", notes and detection entries, each wrapped
# into a sound archive so that every input reaches that entry's reader; the
# command server's request lines; the WAV fast path; the settings sections,
# argument records and scale-file text readers; the whole effective settings,
# each of its sections, the view state and display options (from the command
# layer's readers, as text and as a parsed tree).
#
#   bash scripts/fuzz.sh            # 40 s per target, about seven minutes in all
#   NV_FUZZ_SECONDS=300 bash scripts/fuzz.sh
#   NV_FUZZ_TARGETS="request_line wav" bash scripts/fuzz.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

seconds=${NV_FUZZ_SECONDS:-40}
build=${NV_FUZZ_BUILD_DIR:-build/fuzz}
jobs=${NV_FUZZ_JOBS:-$(nproc)}
targets=${NV_FUZZ_TARGETS:-"detection project sidecar project_json notes_entry detection_entry request_line wav settings effective_settings"}

binary() {
  case "$1" in
    request_line) echo "request_line_fuzz" ;;
    *) echo "read_$1_fuzz" ;;
  esac
}

binaries=()
for target in $targets; do binaries+=("$(binary "$target")"); done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -DNV_FUZZ=ON -DNV_TESTS=OFF
cmake --build "$build" -j "$jobs" --target "${binaries[@]}" fuzz_seeds

work="$build/fuzz-work"
rm -rf "$work/seeds"
mkdir -p "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$build/fuzz/fuzz_seeds" "$work/seeds"

status=0
for target in $targets; do
  name=$(binary "$target")
  corpus="$work/corpus-$target"
  mkdir -p "$corpus" "$work/artifacts-$target" "$work/seeds/$target"
  echo "fuzz: $name for ${seconds}s"
  # -rss_limit_mb bounds what one input may make us allocate; -max_len keeps
  # inputs near the size of real files' headers and metadata.
  if ! "$build/fuzz/$name" "$corpus" "$work/seeds/$target" \
      -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$work/artifacts-$target/" -print_final_stats=1; then
    echo "fuzz: $name found a problem; see $work/artifacts-$target/" >&2
    status=1
  fi
done
exit $status
