#!/usr/bin/env bash
# Builds a fresh Release tree (libraries, tests and benchmarks) with every
# compile timed, then prints the ten slowest units with their CPU seconds
# (user + system) and peak memory, and the total CPU time of all compiles
# (the precompiled headers' own compiles included).
#   scripts/compile-times.sh [build folder]   (default build/times)
# NV_COMPILE_JOBS bounds the parallel compiles (default 6; CPU seconds hardly
# depend on it, the wall time does). NV_COMPILE_PCH=OFF builds the tree
# without precompiled headers, for a comparison. No compile goes through
# ccache. CPU seconds still grow on a loaded machine: the load is printed
# beside the figures.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/setup.sh >/dev/null

build=${1:-build/times}
jobs=${NV_COMPILE_JOBS:-6}
pch=${NV_COMPILE_PCH:-ON}
log="$here/$build/compile-times.log"
rm -rf "$build"
mkdir -p "$build"
: > "$log"
# Every compile runs under GNU time; the launcher appends one line per unit.
launcher="$here/$build/timed-compile"
cat > "$launcher" <<LAUNCH
#!/usr/bin/env bash
out=""
prev=""
for a in "\$@"; do
  if [ "\$prev" = "-o" ]; then out="\$a"; fi
  prev="\$a"
done
exec /usr/bin/time -a -o "$log" -f "%U %S %M \$out" "\$@"
LAUNCH
chmod +x "$launcher"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_TESTS=ON -DNV_BENCH=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DNV_PCH="$pch" >/dev/null
load_before=$(uptime)
start=$(date +%s)
cmake --build "$build" -j "$jobs" >/dev/null
wall=$(( $(date +%s) - start ))

# Lines: user sys maxrss-KiB object; objects under src/ are the product's units.
echo "CPU s   peak MiB  unit"
awk 'NF == 4 { printf "%6.2f  %8d  %s\n", $1 + $2, $3 / 1024, $4 }' "$log" | sort -rn | awk 'NR <= 10'
echo "CPU s   peak MiB  unit of src/"
awk 'NF == 4 && $4 ~ /^src\// { printf "%6.2f  %8d  %s\n", $1 + $2, $3 / 1024, $4 }' "$log" |
  sort -rn | awk 'NR <= 10'
awk -v wall="$wall" '
  NF == 4 {
    cpu = $1 + $2; total += cpu; n++
    if ($4 ~ /^src\// || $4 ~ /\/src\//) { src_total += cpu; if (cpu > 6) over++ }
  }
  END {
    printf "units: %d, total CPU %.1f s (%.1f min), of which src/ %.1f s; wall %d s\n",
           n, total, total / 60, src_total, wall
    printf "units of src/ above 6 s CPU: %d\n", over
  }' "$log"
echo "load before: ${load_before##*load average: }; after: $(uptime | sed 's/.*load average: //')"
