#!/usr/bin/env bash
# Sets up everything, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Exits non-zero on any failure or sanitizer report.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh

# Every C++ file keeps the checked-in layout.
unformatted=$(git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" != 0 ]; then
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u >&2
  echo "test: files above are not formatted (clang-format -i them)" >&2
  exit 1
fi

build=${NV_BUILD_DIR:-build/asan}
jobs=$(nproc)
# Line tables are all a sanitizer report needs; full debug information would
# triple the tree (over 6 GB) and has run a CI machine's disk full.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE=ON -DNV_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "$jobs"

# The file readers also run under libFuzzer for a bounded time (clang-16 tree).
NV_FUZZ_SECONDS=${NV_FUZZ_SECONDS:-30} bash scripts/fuzz.sh

# Real plug-in hosts (Ardour, qtractor) are not sanitized and cannot load a
# sanitized module: the two plug-in modules are also built without
# sanitizers, and the host tests load those (tests/vst3/ardour_host_test.sh).
plain=${NV_PLAIN_BUILD_DIR:-build/plugins}
cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_TESTS=OFF
cmake --build "$plain" -j "$jobs" --target norvane_vantone_vst3 norvane_vantone_clap norvane-vantone
export NV_PLAIN_PLUGINS_DIR=$here/$plain
# Built without sanitizers, the program leaves without releasing what the
# system takes back at exit: its printed output, files and statuses are
# checked on that road too.
/usr/bin/python3 tests/cli/programs_test.py "$plain/src/cli/norvane-vantone"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
# ONNX Runtime's own allocations kept until exit are not ours (see lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The engine's hand-over to the audio thread also runs under ThreadSanitizer,
# in a tree of its own that builds only the engine tests.
tsan=${NV_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_TSAN=ON -DNV_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$tsan" -j "$jobs" --target engine_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp}
for program in "$tsan"/tests/engine/engine_*_tests; do
  "$program"
done
# The usage-statistics handle, its worker and the crash hook as well.
cmake --build "$tsan" -j "$jobs" --target telemetry_tests telemetry_crash_tests
for program in "$tsan"/tests/telemetry/telemetry_tests "$tsan"/tests/telemetry/telemetry_crash_tests; do
  NORVANE_VANTONE_DEV_TREE=1 "$program"
done
