"""Whole-process speed of the programs, each beside a peer measured in the
same run:

- `norvane-vantone commands`, started and ended (goal 10 ms of its own, past
  what an empty process takes), beside `jq -n 1` and `true`;
- the MCP server started and answering "initialize" (goal 10 ms of its own),
  beside `cat` answering the same line;
- `norvane-vantone detect` of 5 minutes of 48 kHz (goal 150x real time),
  beside `aubionotes` and Praat's pitch on the same file;
- "tools/list" answered by a running `norvane-vantone-mcp` (goal 30 ms);
- 1 000 edits in one `norvane-vantone batch` (goal 1 s);
- four files through `parallel -j4` against four times one file's
  throughput (goal 0.8).

usage: python3 programs_bench.py <norvane-vantone> <norvane-vantone-mcp> [start-up]
("start-up": the command list and the MCP server's first answer only)
Debian's packages are seen only by /usr/bin/python3; run it with that.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_phrase import phrase

cli, mcp = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="nv-programs-bench-")
rows = []


def wall(argv, repeat=1, **kw):
    """The median wall time of `repeat` runs, in seconds; every run must succeed."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def row(what, ours, peer_name, peer, goal):
    rows.append((what, ours, peer_name, peer, goal))


def commands_listing():
    ours = wall([cli, "commands"], repeat=41)
    empty = wall(["true"], repeat=41)
    peer = wall(["jq", "-n", "1"], repeat=41)
    own = ours - empty
    row("`norvane-vantone commands`", f"{ours * 1e3:.1f} ms ({own * 1e3:.1f} ms of its own)",
        "`jq -n 1` / `true`", f"{peer * 1e3:.1f} ms / {empty * 1e3:.1f} ms",
        "10 ms of its own: " + ("met" if own <= 0.010 else "missed"))


def first_answer():
    """From starting the MCP server to its answer to "initialize", beside
    `cat` started and answering the same line (its own time is the
    difference)."""
    line = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                  "clientInfo": {"name": "bench", "version": "1"}}}).encode() + b"\n"

    def answered(argv):
        times = []
        for _ in range(31):
            start = time.perf_counter()
            p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            p.stdin.write(line)
            p.stdin.flush()
            answer = p.stdout.readline()
            times.append(time.perf_counter() - start)
            assert answer, argv
            p.stdin.close()
            p.wait()
        return statistics.median(times)
    ours = answered([mcp])
    peer = answered(["cat"])
    own = ours - peer
    row("MCP server: start to the first answer (\"initialize\")",
        f"{ours * 1e3:.1f} ms ({own * 1e3:.1f} ms of its own)", "`cat` answering the same line",
        f"{peer * 1e3:.1f} ms", "10 ms of its own: " + ("met" if own <= 0.010 else "missed"))


def detection():
    seconds = 300
    audio = os.path.join(work, "five-minutes.wav")
    phrase(audio, seconds)
    project = os.path.join(work, "five-minutes.norvane-vantone")
    ours = wall([cli, "detect", audio, "--project", project])
    os.remove(project)
    aubio = wall(["aubionotes", "-i", audio])
    praat_script = os.path.join(work, "pitch.praat")
    with open(praat_script, "w") as f:
        f.write('form Pitch\n  sentence file\nendform\nsound = Read from file: file$\n'
                'pitch = To Pitch: 0, 75, 600\n')
    praat = wall(["praat", "--run", praat_script, audio])
    row("`norvane-vantone detect`, 5 min of 48 kHz", f"{seconds / ours:.0f}x real time",
        "aubionotes / Praat pitch", f"{seconds / aubio:.0f}x / {seconds / praat:.0f}x",
        "150x: " + ("met" if seconds / ours >= 150 else "missed"))


def tools_list():
    server = subprocess.Popen([mcp], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    times = []
    for i in range(31):
        start = time.perf_counter()
        server.stdin.write(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/list"}).encode() + b"\n")
        server.stdin.flush()
        answer = json.loads(server.stdout.readline())
        times.append(time.perf_counter() - start)
        assert "tools" in answer["result"]
    ping = []
    for i in range(31):
        start = time.perf_counter()
        server.stdin.write(json.dumps({"jsonrpc": "2.0", "id": i, "method": "ping"}).encode() + b"\n")
        server.stdin.flush()
        server.stdout.readline()
        ping.append(time.perf_counter() - start)
    server.stdin.close()
    server.wait()
    ours = statistics.median(times)
    row(f"\"tools/list\" ({len(answer['result']['tools'])} tools)", f"{ours * 1e3:.2f} ms",
        "\"ping\" on the same server", f"{statistics.median(ping) * 1e3:.2f} ms",
        "30 ms: " + ("met" if ours <= 0.030 else "missed"))


def batch_edits():
    grids = ["1/4", "1/8", "1/16", "1/8T"]
    items = [{"command": "view.set_time_grid", "args": {"grid": grids[i % 4]}} for i in range(1000)]
    recipe = os.path.join(work, "recipe.json")
    with open(recipe, "w") as f:
        json.dump(items, f)
    one = [{"command": "view.set_time_grid", "args": {"grid": "1/4"}}]
    single = os.path.join(work, "one.json")
    with open(single, "w") as f:
        json.dump(one, f)
    ours = wall([cli, "batch", recipe], repeat=5)
    peer = wall([cli, "batch", single], repeat=5)
    row("1 000 edits in one batch (view.set_time_grid)", f"{ours:.3f} s", "a batch of one edit",
        f"{peer:.3f} s", "1 s: " + ("met" if ours <= 1.0 else "missed"))


def four_files():
    takes = []
    for i in range(4):
        takes.append(os.path.join(work, f"take{i}.wav"))
        phrase(takes[-1], 60)

    def clean():
        for t in takes:
            if os.path.exists(t + ".norvane-vantone"):
                os.remove(t + ".norvane-vantone")
    env = dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="2")
    clean()
    one = wall([cli, "detect", takes[0]], env=env)
    clean()
    four = wall(["parallel", "-j4", cli, "detect", "{}", ":::", *takes], env=env)
    clean()
    # Four files' throughput (4 / four) against four times one file's (4 / one).
    ratio = one / four
    row("4 files under `parallel -j4` (2 analysis threads each)", f"{ratio:.2f} of 4x one file",
        "one file alone", f"{one:.2f} s (four: {four:.2f} s)", "0.8: " + ("met" if ratio >= 0.8 else "missed"))


only_start_up = len(sys.argv) > 3 and sys.argv[3] == "start-up"
try:
    commands_listing()
    first_answer()
    if only_start_up:
        raise SystemExit
    tools_list()
    batch_edits()
    names = subprocess.run([cli, "commands"], capture_output=True, text=True).stdout
    if "source.import " in names and "file.save " in names:
        detection()
        four_files()
    else:
        rows.append(("detect, parallel", "-", "-", "-", "waits for source.import and file.save"))
except SystemExit:
    pass
finally:
    shutil.rmtree(work)

print(f"load average {os.getloadavg()[0]:.0f}")
print("| measure | ours | peer | peer figure | goal |")
print("|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
