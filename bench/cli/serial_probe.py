"""The serial stretches of one `norvane-vantone detect` of the 5-minute bench
phrase: the longest stretch in which at most one of the process's threads
works, as a share of the process's wall time (goal: 5 % at most).

Every thread's time on a processor (/proc/PID/task/TID/schedstat, in
nanoseconds) is sampled about every half millisecond from start to exit. In
each sampling step a thread works when it ran for at least a quarter of the
step. A stretch is a run of steps in which at most one thread works; process
start and exit count as they come.

Two shares are printed for each run:
- wall: the stretch's wall time over the run's wall time;
- own: the lone thread's time on a processor during the stretch over the
  run's wall time. A loaded machine stretches the wall time of a serial
  step; the thread's own time much less, so the stretch's own milliseconds
  move less with the load than its wall time (waits for the disk are in
  its wall time only).

usage: /usr/bin/python3 serial_probe.py <norvane-vantone> [threads] [runs]
(threads 15 and runs 5 by default)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_phrase import phrase

cli = sys.argv[1]
threads = int(sys.argv[2]) if len(sys.argv) > 2 else 15
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
work = tempfile.mkdtemp(prefix="nv-serial-probe-")
seconds = 300
working_share = 0.25


def read_tasks(pid):
    """{tid: (name, ns on a processor)} of the process's live threads."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        out[tid] = (name, ns)
    return out


def traced_run(audio, project):
    env = dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS=str(threads))
    samples = []
    marks = {}
    watched = {"sidecar": audio + ".norvane-vantone-analysis", "project": project}
    start = time.perf_counter()
    p = subprocess.Popen([cli, "detect", audio, "--project", project], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while p.poll() is None:
        now = time.perf_counter() - start
        samples.append((now, read_tasks(p.pid)))
        for what, path in watched.items():
            if what not in marks and os.path.exists(path):
                marks[what] = now
        time.sleep(0.0005)
    end = time.perf_counter() - start
    if p.returncode != 0:
        raise SystemExit(f"detect failed with status {p.returncode}")
    samples.append((end, {}))
    return end, samples, marks


def stretches(samples):
    """(start, end, own seconds, names) of every run of steps in which at
    most one thread works."""
    found = []
    current = None
    for (t0, a), (t1, b) in zip(samples, samples[1:]):
        dt = t1 - t0
        if dt <= 0:
            continue
        # A thread gone before the next sample ran for an unknown part of
        # the step: counted as not working, so a stretch is never shown
        # shorter than it is.
        working = []
        for tid, (name, ns) in a.items():
            later = b.get(tid)
            ran = (later[1] - ns) * 1e-9 if later else 0.0
            if ran >= working_share * dt:
                working.append((name, ran))
        if len(working) <= 1:
            own = working[0][1] if working else 0.0
            names = {working[0][0]} if working else set()
            if current is None:
                current = [t0, t1, own, names]
            else:
                current[1] = t1
                current[2] += own
                current[3] |= names
        elif current is not None:
            found.append(tuple(current))
            current = None
    if current is not None:
        found.append(tuple(current))
    return found


def pool_done(samples):
    """The end of the last step in which four or more of the analysis
    pool's threads worked: where the detection's last parallel pass ends."""
    done = 0.0
    for (t0, a), (t1, b) in zip(samples, samples[1:]):
        busy = sum(1 for tid, (name, ns) in a.items()
                   if name.startswith("nv-analysis") and tid in b
                   and b[tid][1] - ns >= working_share * (t1 - t0) * 1e9)
        if busy >= 4:
            done = t1
    return done


try:
    audio = os.path.join(work, "five-minutes.wav")
    phrase(audio, seconds)
    wall_shares, own_shares, walls = [], [], []
    for run in range(runs):
        project = os.path.join(work, f"run{run}.norvane-vantone")
        sidecar = audio + ".norvane-vantone-analysis"
        if os.path.exists(sidecar):
            os.remove(sidecar)
        end, samples, marks = traced_run(audio, project)
        os.remove(project)
        found = sorted(stretches(samples), key=lambda s: s[0] - s[1])
        longest = found[0] if found else (0.0, 0.0, 0.0, set())
        walls.append(end)
        wall_shares.append((longest[1] - longest[0]) / end)
        own_shares.append(max((s[2] for s in found), default=0.0) / end)
        steps = len(samples) - 1
        print(f"run {run}: wall {end * 1e3:.0f} ms ({seconds / end:.0f}x), {steps} steps, "
              + ", ".join(f"{k} written by {v * 1e3:.0f} ms" for k, v in sorted(marks.items()))
              + f", then {(end - max(marks.values(), default=end)) * 1e3:.0f} ms to the exit; "
              f"from the pool's last parallel step to both files "
              f"{(max(marks.values(), default=end) - pool_done(samples)) * 1e3:.0f} ms")
        for s in found[:6]:
            print(f"  {s[0] * 1e3:7.1f} - {s[1] * 1e3:7.1f} ms: {(s[1] - s[0]) * 1e3:6.1f} ms "
                  f"({(s[1] - s[0]) / end:5.1%}), own {s[2] * 1e3:6.1f} ms, "
                  f"{', '.join(sorted(s[3])) or 'none working'}")
finally:
    shutil.rmtree(work)

print(f"load average {os.getloadavg()[0]:.1f}, {threads} threads, {runs} runs")
print(f"wall median {statistics.median(walls) * 1e3:.0f} ms "
      f"({seconds / statistics.median(walls):.0f}x real time)")
print(f"longest serial stretch, median: wall {statistics.median(wall_shares):.1%}, "
      f"own {statistics.median(own_shares):.1%} (goal 5 %: "
      + ("met" if statistics.median(wall_shares) <= 0.05 else "missed") + ")")
