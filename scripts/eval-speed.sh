#!/usr/bin/env bash
# Analysis speed beside its peers, in one run on this machine: our frame
# analysis plus the classic tracker (bench/speed/speed_probe) against Praat's
# To Pitch (5 ms step, 60-1100 Hz) on the same 5-minute 48 kHz file (pinned
# to one core, and on its own threads), and our
# FFT against FFTW's estimate-mode plans (bench/fft_bench). Single-thread
# figures are pinned to one core; every figure is the fastest of several
# rounds, the peers measured in the same rounds. The load average before and
# after is printed with the table: on a shared machine only the ratios mean
# much. The analysis digest must be the same on 1 and on 8 pool threads.
#
# Environment: NV_SPEED_CORE (core to pin to; default the last one),
# NV_SPEED_ROUNDS (default 3), NV_SPEED_THREADS (pool size of the parallel
# figure; default 8), NV_EVAL_BUILD_DIR (release tree; default build/eval-speed),
# NV_SKIP_SETUP=1 (skip scripts/setup.sh when the packages are in place).
# Needs praat and libfftw3-dev (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

if [[ ${NV_SKIP_SETUP:-0} != 1 ]]; then bash scripts/setup.sh > /dev/null; fi

build=${NV_EVAL_BUILD_DIR:-build/eval-speed}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target speed_probe fft_bench > /dev/null

core=${NV_SPEED_CORE:-$(($(nproc) - 1))}
rounds=${NV_SPEED_ROUNDS:-3}
threads=${NV_SPEED_THREADS:-8}
probe="$build/bench/speed_probe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$probe" write "$work/melody.wav" 300
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

ours1=() oursN=() praat1=() praatN=() digests=()
for ((r = 0; r < rounds; ++r)); do
  line=$(NORVANE_VANTONE_ANALYSIS_THREADS=1 taskset -c "$core" "$probe" time "$work/melody.wav" 1)
  ours1+=("$(awk '{print $2}' <<< "$line")")
  digests+=("$(awk '{print $9}' <<< "$line")")
  line=$(NORVANE_VANTONE_ANALYSIS_THREADS=$threads "$probe" time "$work/melody.wav" 1)
  oursN+=("$(awk '{print $2}' <<< "$line")")
  digests+=("$(awk '{print $9}' <<< "$line")")
  line=$(taskset -c "$core" praat --run bench/speed/praat_to_pitch_time.praat "$work/melody.wav" 1)
  praat1+=("$(awk '{print $2}' <<< "$line")")
  # Praat's To Pitch runs on threads of its own when it is not pinned.
  line=$(praat --run bench/speed/praat_to_pitch_time.praat "$work/melody.wav" 1)
  praatN+=("$(awk '{print $2}' <<< "$line")")
done

# Repetitions of all sizes and both libraries interleaved at random, so a
# change of load falls on both alike.
taskset -c "$core" "$build/bench/fft_bench" --benchmark_repetitions="$rounds" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/fft.json" --benchmark_out_format=json \
  > /dev/null
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

/usr/bin/python3 - "$work/fft.json" "$threads" "$load_before" "$load_after" \
  "${ours1[*]}" "${oursN[*]}" "${praat1[*]}" "${praatN[*]}" "${digests[*]}" <<'EOF'
import json, sys

fft_path, threads, load_before, load_after, ours1, oursN, praat1, praatN, digests = sys.argv[1:]
best = lambda text: min(float(v) for v in text.split())
o1, oN, p1, pN = best(ours1), best(oursN), best(praat1), best(praatN)
same = len(set(digests.split())) == 1

rows = []
rows.append(("frames + track, 5 min 48 kHz, 1 thread (s)", o1, "Praat To Pitch, 1 thread", p1,
             o1 / p1, "ours/peer <= 2"))
rows.append((f"frames + track, 5 min 48 kHz, {threads} threads (s)", oN,
             "Praat To Pitch, 1 thread", p1, p1 / oN, "peer/ours >= 3"))
rows.append((f"frames + track, 5 min 48 kHz, {threads} threads (s)", oN,
             "Praat To Pitch, own threads", pN, pN / oN, "-"))

# The fastest repetition's CPU time: steadier than wall time on a busy machine.
fastest = {}
for b in json.load(open(fft_path))["benchmarks"]:
    if b.get("aggregate_name") == "min":
        fastest[b["run_name"]] = b["cpu_time"]
kinds = [("complex", "complex"), ("real", "real forward"), ("real_inverse", "real inverse")]
for kind, label in kinds:
    sizes = sorted(int(name.split("/")[1]) for name in fastest
                   if name.startswith(f"BM_nv_{kind}/"))
    for n in sizes:
        ours = fastest[f"BM_nv_{kind}/{n}"]
        peer = fastest.get(f"BM_fftw_{kind}/{n}")
        if peer is None:
            continue
        goal = "ours/peer <= 1.3" if (kind == "complex" and n >= 512) or kind == "real" else "-"
        rows.append((f"FFT {label} {n} (ns, 1 core)", ours, "FFTW estimate plan", peer,
                     ours / peer, goal))

print(f"load average before {load_before}, after {load_after}; fastest of each")
print()
print(f"| {'measure':<46} | {'ours':>9} | {'peer':<27} | {'peer value':>10} | {'ratio':>6} | goal |")
print(f"|{'-' * 48}|{'-' * 11}|{'-' * 29}|{'-' * 12}|{'-' * 8}|------|")
for name, ours, peer, value, ratio, goal in rows:
    print(f"| {name:<46} | {ours:>9.4g} | {peer:<27} | {value:>10.4g} | {ratio:>6.2f} | {goal} |")
print()
print("analysis digest on 1 and", threads, "threads:", "identical" if same else "DIFFERENT",
      f"({digests.split()[0]})")
sys.exit(0 if same else 1)
EOF
