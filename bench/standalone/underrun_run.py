#!/usr/bin/env python3
"""Sixty seconds of playback in the running standalone with edits arriving
over its command channel, against a JACK server of its own (dummy driver,
48000 Hz, 256 frames): how many underruns the device layer reports.

Two runs one after the other: playback alone (only "instance.info" asked),
then the same with edits. The program plays a detected phrase in a cycle;
every half second the
command-line program changes the tempo through the command channel, so the
worker renders and publishes a new playback snapshot while the output
callback plays. At the end the window is closed and the program's own line
"norvane-vantone: audio: N underruns reported by the device layer" is read.
Beside it: the JACK server's own xrun lines (the peer: a late cycle of the
dummy driver on a loaded machine shows there too), the play position's
advance per device frame, and the machine's load.

Usage: underrun_run.py STANDALONE CLI [SECONDS]    (runs under xvfb-run)
With NV_UNDERRUN_REALTIME=1 the JACK server runs with real-time scheduling.
Not a test: it reports figures and fails only when the run itself breaks.
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "window_test", os.path.join(HERE, "..", "..", "tests", "standalone", "window_test.py"))
wt = importlib.util.module_from_spec(spec)
spec.loader.exec_module(wt)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import window_session as ws  # noqa: E402


def inside(standalone, cli, seconds, edit=True):
    tmp = tempfile.mkdtemp(prefix="nv-underruns-")
    jack = None
    proc = None
    try:
        env = dict(os.environ)
        env.update({"HOME": tmp, "NORVANE_VANTONE_PREFS": os.path.join(tmp, "prefs", "preferences.json"),
                    "NORVANE_VANTONE_TELEMETRY": "0",
                    "NORVANE_VANTONE_INSTANCE_DIR": os.path.join(tmp, "instances")})
        wav = os.path.join(tmp, "take.wav")
        wt.write_wav(wav, seconds=4.0)
        made = subprocess.run([cli, "detect", wav], env=env, capture_output=True, text=True, timeout=300)
        project = wav + ".norvane-vantone"
        if made.returncode != 0:
            ws.fail("no project: " + made.stderr)
        jack_log = open(os.path.join(tmp, "jackd.txt"), "w")
        env["JACK_DEFAULT_SERVER"] = "nv-underruns-%d" % os.getpid()
        env["JACK_NO_AUDIO_RESERVATION"] = "1"
        # NV_UNDERRUN_REALTIME=1 runs the server (and so the clients' process
        # threads) with real-time scheduling, as a studio machine would; it
        # needs the right to use SCHED_FIFO (root or an rtprio limit).
        realtime = ["-R", "-P", "70"] if os.environ.get("NV_UNDERRUN_REALTIME") == "1" else ["--no-realtime"]
        jack = subprocess.Popen(["jackd", *realtime, "-d", "dummy", "-r", "48000", "-p", "256"],
                                env=env, stdout=jack_log, stderr=subprocess.STDOUT)
        if subprocess.run(["jack_wait", "-w", "-t", "15"], env=env, capture_output=True,
                          timeout=30).returncode != 0:
            ws.fail("the JACK server did not start")
        driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"
        if os.path.exists(driver):
            env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + driver).strip()
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        err_path = os.path.join(tmp, "stderr.txt")
        with open(err_path, "w") as err:
            proc = subprocess.Popen([standalone, project], env=env, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 120
        while True:
            run = subprocess.run([cli, "--instance", "any", "instance.info"], env=env,
                                 capture_output=True, text=True, timeout=60)
            if run.returncode == 0:
                break
            if time.monotonic() > deadline or proc.poll() is not None:
                ws.fail("the program did not answer: " + open(err_path).read())
            time.sleep(0.5)
        call = lambda *c: json.loads(subprocess.run([cli, "--instance", "any", *c], env=env,
                                                    capture_output=True, text=True,
                                                    timeout=60).stdout or "null")
        call("transport.set_cycle", "--args", '{"on": true, "start": 0, "end": 192000}')
        call("transport.play")
        load0 = os.getloadavg()
        a, t0 = call("instance.info"), time.monotonic()
        edits = 0
        while time.monotonic() - t0 < seconds:
            if edit:
                bpm = 100 + (edits % 40)
                call("tempo.set_constant", "--args", json.dumps({"bpm": bpm}))
                edits += 1
            else:
                call("instance.info")
            time.sleep(0.5)
        b, t1 = call("instance.info"), time.monotonic()
        load1 = os.getloadavg()
        call("file.save")
        found = subprocess.run(["xdotool", "search", "--sync", "--name", ws.TITLE], env=env,
                               capture_output=True, text=True, timeout=20)
        ws.send_close(int(found.stdout.split()[0]))
        proc.wait(timeout=60)
        text = open(err_path).read()
        line = [l for l in text.splitlines() if "underruns reported by the device layer" in l]
        jack_log.close()
        xruns = sum(1 for l in open(os.path.join(tmp, "jackd.txt")) if "xrun" in l.lower())
        played = b["played_samples"] - a["played_samples"]
        print("run %s edits: %.1f s of wall time, %d tempo edits over the command channel"
              % ("with" if edit else "without", t1 - t0, edits))
        print("device layer: %s" % (line[0].split(": ", 1)[1] if line else "no report"))
        print("JACK server (peer): %d xrun lines" % xruns)
        print("played: %d frames = %.1f s of the device's 48000 Hz, %.3f of wall time"
              % (played, played / 48000.0, played / 48000.0 / (t1 - t0)))
        print("load average: %.1f at the start, %.1f at the end (%d cores)"
              % (load0[0], load1[0], os.cpu_count()))
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if jack is not None:
            jack.terminate()
            try:
                jack.wait(timeout=10)
            except subprocess.TimeoutExpired:
                jack.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        # The same playback without edits first: the machine's own share.
        inside(sys.argv[2], sys.argv[3], float(sys.argv[4]), edit=False)
        inside(sys.argv[2], sys.argv[3], float(sys.argv[4]), edit=True)
        return
    standalone, cli = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    for tool in ("xvfb-run", "xdotool", "jackd", "jack_wait"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                          os.path.abspath(__file__), "--inside", standalone, cli, str(seconds)],
                         timeout=2 * seconds + 600)
    sys.exit(run.returncode)


if __name__ == "__main__":
    main()
