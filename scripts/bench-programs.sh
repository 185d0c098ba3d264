#!/usr/bin/env bash
# The programs' speed as whole processes, each beside a peer in the same run:
# the command list, detection of 5 minutes of 48 kHz (beside aubionotes and
# Praat), "tools/list" of the MCP server, 1 000 edits in one batch and four
# files under GNU parallel. usage: bash scripts/bench-programs.sh [start-up]
# ("start-up": only the command list and the MCP server's first answer)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
[ -n "${NV_BENCH_SKIP_SETUP:-}" ] || bash scripts/setup.sh
build=${NV_BENCH_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target norvane-vantone norvane-vantone-mcp > /dev/null
# Debian's numpy and scipy are seen only by /usr/bin/python3.
/usr/bin/python3 bench/cli/programs_bench.py "$build/src/cli/norvane-vantone" "$build/src/mcp/norvane-vantone-mcp" "$@"
