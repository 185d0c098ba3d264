"""norvane-vantone as a program, judged from outside: jq parses every
standard output, exit statuses are 0 or 1 as promised, a failed write to
standard output is status 1, and, once the commands they call are registered,
the road of a recording (detect, a note edit, apply with a render, render,
export) with ffprobe, python3-mido and GNU parallel as judges.

usage: python3 programs_test.py <norvane-vantone>
Exit status 77 when the recording's road could not run (its commands are not
registered yet); everything before it has passed then.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

cli = sys.argv[1]
failures = []


def run(*args, **kw):
    return subprocess.run([cli, *args], capture_output=True, timeout=600, **kw)


def expect(ok, what):
    if not ok:
        failures.append(what)


def jq_parses(text, what):
    judged = subprocess.run(["jq", "-e", "."], input=text, capture_output=True)
    # -e fails on false and null results; both are JSON all the same.
    expect(judged.returncode in (0, 1) and not judged.stderr, f"jq does not parse {what}: {judged.stderr!r}")


commands = run("commands").stdout.decode().splitlines()
names = [line.split(" ", 1)[0] for line in commands]

# Every printed result is JSON.
for args in (["view.get"], ["schema", "view.scroll"], ["instances"], ["edit.read_notes"],
             ["view.scroll", "--samples", "-480"]):
    r = run(*args)
    expect(r.returncode == 0, f"{args}: status {r.returncode}: {r.stderr!r}")
    jq_parses(r.stdout, args)
for name in names:
    r = run("schema", name)
    expect(r.returncode == 0, f"schema {name}: status {r.returncode}")
    jq_parses(r.stdout, f"schema {name}")

# Failures: status 1, "Error: " on standard error, nothing on standard output.
for args in (["frob"], ["--save", "view.get"], ["view.get", "--project"], ["view.scroll", "--args", "{"],
             ["view.scroll", "--args", "[" * 129 + "]" * 129], ["view.get", "--out", b"\xff".decode("latin-1")]):
    r = run(*[a.encode("latin-1") if isinstance(a, str) else a for a in args])
    expect(r.returncode == 1, f"{args}: status {r.returncode}")
    expect(r.stderr.decode("utf-8", "replace").splitlines()[-1].startswith("Error: ") or b"Caused by" in r.stderr,
           f"{args}: {r.stderr!r}")
    expect(r.stdout == b"", f"{args}: standard output {r.stdout[:80]!r}")

# A full disk and a closed pipe are failures, not successes.
with open("/dev/full", "wb") as full:
    r = subprocess.run([cli, "schema", "view.scroll"], stdout=full, stderr=subprocess.PIPE)
    expect(r.returncode == 1, f"/dev/full: status {r.returncode}")
read_end, write_end = os.pipe()
os.close(read_end)
r = subprocess.run([cli, "schema", "view.scroll"], stdout=write_end, stderr=subprocess.PIPE)
os.close(write_end)
expect(r.returncode == 1, f"closed pipe: status {r.returncode}: {r.stderr!r}")



def loads_ffmpeg(*args):
    """Runs the program with the loader's list of the files it loads; gives
    its result and whether FFmpeg's libraries were among them."""
    r = subprocess.run([cli, *args], capture_output=True, timeout=600,
                       env=dict(os.environ, LD_DEBUG="files"))
    return r, b"libavformat" in r.stderr or b"libavcodec" in r.stderr


# The program starts without FFmpeg: listing the commands never loads it.
r, ffmpeg = loads_ffmpeg("commands")
expect(r.returncode == 0 and not ffmpeg, f"commands: status {r.returncode}, FFmpeg loaded: {ffmpeg}")

if failures:
    print("\n".join(failures))
    sys.exit(1)

needed = ["source.import", "file.save", "file.open", "export.curves", "export.notes", "render",
          "macro.correct_pitch", "export.audio", "edit.read_notes"]
missing = [n for n in needed if n not in names]
if missing:
    print("programs: output and statuses judged; the recording's road waits for " + ", ".join(missing))
    sys.exit(77)

work = tempfile.mkdtemp(prefix="nv-programs-")
try:
    def tone(path, seconds, freq):
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", path, "synth", str(seconds),
                        "sine", str(freq), "fade", "0.05", str(seconds), "0.05"], check=True)

    take = os.path.join(work, "take.wav")
    tone(take, 3, 220)
    curves = os.path.join(work, "curves.json")
    notes = os.path.join(work, "notes.json")
    r = run("detect", take, "--export-curves", curves, "--export-notes", notes)
    expect(r.returncode == 0, f"detect: {r.stderr!r}")
    project = take + ".norvane-vantone"
    if r.returncode == 0:
        out = json.loads(r.stdout)
        expect(out["project"] == project, f"detect project {out['project']}")
        expect(os.path.isfile(project), "detect wrote no project")
        expect(os.path.isfile(take + ".norvane-vantone-analysis"), "detect wrote no sidecar")
        for f in (curves, notes):
            expect(os.path.isfile(f), f"{f} not exported")
    # The inference runtime keeps no records of its own in the user's home
    # folder (it would write a usage database and a device id there).
    home = os.path.join(work, "home")
    os.mkdir(home)
    r = subprocess.run([cli, "detect", take, "--project", os.path.join(work, "home.norvane-vantone")],
                       capture_output=True, timeout=600,
                       env=dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache")))
    left = [os.path.join(d, f) for d, _, fs in os.walk(home) for f in fs]
    expect(r.returncode == 0 and not left, f"detect: status {r.returncode}, left in the home folder: {left}")
    again = run("detect", take)
    expect(again.returncode == 1 and b"exists already" in again.stderr, f"detect over a project: {again.stderr!r}")

    # WAV and AIFF are read without FFmpeg; FLAC needs it, and gets it.
    for name, needs in (("take.aiff", False), ("take.flac", True)):
        other = os.path.join(work, name)
        subprocess.run(["sox", take, other], check=True)
        r, ffmpeg = loads_ffmpeg("detect", other)
        expect(r.returncode == 0 and ffmpeg == needs,
               f"detect {name}: status {r.returncode}, FFmpeg loaded: {ffmpeg}")
    r, ffmpeg = loads_ffmpeg("detect", take, "--project", os.path.join(work, "again.norvane-vantone"))
    expect(r.returncode == 0 and not ffmpeg, f"detect take.wav: status {r.returncode}, FFmpeg loaded: {ffmpeg}")

    listed = run("edit.read_notes", "--project", project)
    expect(listed.returncode == 0, f"read_notes: {listed.stderr!r}")
    jq_parses(listed.stdout, "edit.read_notes")

    edited = os.path.join(work, "edited.wav")
    r = run("apply", "correct-pitch", "--project", project, "--intensity", "80", "--out", edited)
    expect(r.returncode == 0, f"apply: {r.stderr!r}")
    if r.returncode == 0:
        expect(sorted(json.loads(r.stdout)) == ["macro", "render"], f"apply answer {r.stdout[:200]!r}")
    rendered = os.path.join(work, "render.wav")
    r = run("render", "--project", project, "--out", rendered)
    expect(r.returncode == 0, f"render: {r.stderr!r}")
    for f in (edited, rendered):
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,duration",
                                "-of", "json", f], capture_output=True)
        expect(probe.returncode == 0, f"ffprobe {f}: {probe.stderr!r}")
        if probe.returncode == 0:
            stream = json.loads(probe.stdout)["streams"][0]
            expect(abs(float(stream["duration"]) - 3.0) < 0.1, f"{f} lasts {stream['duration']} s")
    exported = os.path.join(work, "export.wav")
    r = run("export", "--project", project, "--out", exported)
    expect(r.returncode == 0 and os.path.isfile(exported), f"export: {r.stderr!r}")
    if "export.midi" in names:
        midi = os.path.join(work, "notes.mid")
        r = run("export.midi", "--project", project, "--out", midi)
        expect(r.returncode == 0, f"export.midi: {r.stderr!r}")
        judged = subprocess.run(["/usr/bin/python3", "-c",
                                 "import mido, sys; m = mido.MidiFile(sys.argv[1]); "
                                 "print(sum(1 for t in m.tracks for e in t if e.type == 'note_on' and e.velocity))",
                                 midi], capture_output=True)
        expect(judged.returncode == 0 and int(judged.stdout or 0) >= 1, f"mido: {judged.stderr!r} {judged.stdout!r}")

    # Under a file-size limit the save fails with the system's text, leaves no
    # temporary file and keeps the old project, instead of a silent death.
    import resource
    before = open(project, "rb").read()
    limit = 1024  # far below the project's size
    r = subprocess.run([cli, "note.set_gain", "--project", project, "--args", '{"select": "all", "value": -3}'],
                       capture_output=True, timeout=600,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    expect(r.returncode == 1 and b"File too large" in r.stderr,
           f"a save past the file-size limit: status {r.returncode}: {r.stderr!r}")
    expect(open(project, "rb").read() == before, "the file-size limit changed the project")
    leftovers = [f for f in os.listdir(work) if f.endswith(".tmp")]
    expect(leftovers == [], f"temporary files left: {leftovers}")
    # Each of the two programs ignores the signal the same way: the MCP
    # server answers the failed save and goes on.
    mcp = os.path.abspath(os.path.join(os.path.dirname(cli), "..", "mcp", "norvane-vantone-mcp"))
    if os.path.exists(mcp):
        lines = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                             "params": {"name": "file_save", "arguments": {"path": project}}}) + "\n" +
                 json.dumps({"jsonrpc": "2.0", "id": 2, "method": "ping"}) + "\n").encode()
        m = subprocess.run([mcp, "--project", project], input=lines, capture_output=True, timeout=600,
                           cwd=work,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        answers = [json.loads(a) for a in m.stdout.decode().splitlines()]
        expect(m.returncode == 0 and len(answers) == 2, f"mcp under a file-size limit: {m.returncode} {answers}")
        if len(answers) == 2:
            text = answers[0]["result"]["content"][0]["text"]
            expect(answers[0]["result"]["isError"] and "File too large" in text, f"mcp save: {text}")
        expect(open(project, "rb").read() == before, "the MCP save past the limit changed the project")

    # Four files, one process each, under GNU parallel.
    takes = []
    for i in range(4):
        takes.append(os.path.join(work, f"file{i}.wav"))
        tone(takes[-1], 2, 200 + 40 * i)
    log = os.path.join(work, "jobs.log")
    env = dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="2")
    p = subprocess.run(["parallel", "-j4", "--joblog", log, cli, "detect", "{}", ":::", *takes],
                       capture_output=True, env=env, timeout=600)
    expect(p.returncode == 0, f"parallel: status {p.returncode}: {p.stderr!r}")
    statuses = [line.split("\t")[6] for line in open(log).read().splitlines()[1:]]
    expect(statuses == ["0"] * 4, f"job statuses {statuses}")
    for t in takes:
        expect(os.path.isfile(t + ".norvane-vantone"), f"no project for {t}")
        expect(os.path.isfile(t + ".norvane-vantone-analysis"), f"no sidecar for {t}")
finally:
    shutil.rmtree(work)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("programs: output, statuses and the recording's road judged")
