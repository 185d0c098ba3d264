#!/usr/bin/env python3
"""The standalone's real window under a virtual display (Xvfb, Mesa llvmpipe).

Starts norvane-vantone-standalone on a small project, waits for its first
frames, reads the picture the program read back from its own framebuffer
and checks the layout's regions in the palette's colours, clicks Undo with
xdotool (the status line then names the failed command), chooses Options >
Show Blob Info from the menu bar (the view state, read over the command
channel, then has it on), closes the window the way a window manager does
(WM_DELETE_WINDOW) and checks a clean exit.

With jackd installed, a JACK server of its own (dummy driver, 48000 Hz)
gives the program an output device: the command-line program and the MCP
server then reach the running editor through its command channel, start
playback and change the project, and the play position must advance with
the device's frames.

Usage: window_test.py STANDALONE CLI MCP    (runs itself again under xvfb-run)
Exit status 77 (skipped) when xvfb-run or xdotool is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from window_session import (check_clean_stderr, close_and_wait, fail, find_window, instance,  # noqa: E402
                            make_project, preload_software_driver, read_ppm, run_under_xvfb,
                            session_env, wait_for_screenshot, write_two_tones)

DEADLINE = 150  # seconds for the whole run inside the display


def pixel(img, x, y):
    width, _, data = img
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def near(got, want, tol=6):
    return all(abs(a - b) <= tol for a, b in zip(got, want))


def start_jack(env):
    """A JACK server with the dummy driver, or None where jackd is missing."""
    jackd, jack_wait = shutil.which("jackd"), shutil.which("jack_wait")
    if not jackd or not jack_wait:
        return None
    env["JACK_DEFAULT_SERVER"] = "nv-window-%d" % os.getpid()
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    server = subprocess.Popen([jackd, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    waited = subprocess.run([jack_wait, "-w", "-t", "15"], env=env, capture_output=True, timeout=30)
    if waited.returncode != 0:
        server.kill()
        server.wait()
        fail("the JACK server did not start")
    return server


def mcp_calls(mcp, env, calls):
    """Each (tool, arguments) through an MCP server that forwards to the editor."""
    lines = [{"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                         "clientInfo": {"name": "window-test", "version": "1"}}},
             {"jsonrpc": "2.0", "method": "notifications/initialized"}]
    for i, (tool, args) in enumerate(calls, 1):
        lines.append({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                      "params": {"name": tool, "arguments": args}})
    run = subprocess.run([mcp, "--instance", "any"], env=env, capture_output=True, text=True,
                         timeout=60, input="".join(json.dumps(l) + "\n" for l in lines))
    replies = {}
    for line in run.stdout.splitlines():
        if line.strip():
            reply = json.loads(line)
            replies[reply.get("id")] = reply
    for i in range(1, len(calls) + 1):
        reply = replies.get(i)
        if reply is None or "error" in reply or reply["result"].get("isError"):
            fail("MCP call %s: %s %s" % (calls[i - 1][0], reply, run.stderr))


def drive_through_the_channel(cli, mcp, env):
    """The running editor through its command channel; playback on a device."""
    got = instance(cli, env, "view.get")
    info = instance(cli, env, "instance.info")
    if info.get("sources") != 1 or info.get("audio", {}).get("output") is None:
        fail("instance.info: %s" % info)
    instance(cli, env, "transport.play")
    time.sleep(0.3)
    t0, a = time.monotonic(), instance(cli, env, "instance.info")
    time.sleep(3)
    t1, b = time.monotonic(), instance(cli, env, "instance.info")
    if not b["playing"]:
        fail("not playing: %s" % b)
    moved = b["position"] - a["position"]
    played = b["played_samples"] - a["played_samples"]
    if moved <= 0 or played <= 0:
        fail("the position did not advance: %s then %s" % (a, b))
    # Frames of the device and project samples agree at the same rate; the
    # wall clock is only reported (a loaded machine's JACK misses cycles).
    if abs(moved - played) > 0.02 * played + 512:
        fail("position moved %d over %d device frames" % (moved, played))
    print("playback: %.0f samples per wall second (device 48000 Hz)" % (moved / (t1 - t0)),
          flush=True)
    instance(cli, env, "transport.stop")
    instance(cli, env, "tempo.set_constant", "--args", '{"bpm": 90}')
    mcp_calls(mcp, env, [("transport_set_cycle", {"on": True, "start": 48000, "end": 96000})])
    info = instance(cli, env, "instance.info")
    if info["locators"] != [48000, 96000] or not info["cycle"]:
        fail("the MCP server's change did not reach the editor: %s" % info)


def inside(standalone, cli, mcp):
    start = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="nv-window-")
    jack = None
    try:
        env = session_env(tmp)
        wav = os.path.join(tmp, "take.wav")
        write_two_tones(wav, seconds=1.5, switch_at=0.7, amplitude=9000)
        project = make_project(cli, env, wav)
        preload_software_driver(env)
        jack = start_jack(env)
        err_path = os.path.join(tmp, "stderr.txt")
        with open(err_path, "w") as err:
            proc = subprocess.Popen([standalone, project], env=env, stdout=subprocess.PIPE,
                                    stderr=err, text=True)
        try:
            wait_for_screenshot(proc, err_path, start, DEADLINE)
            img = read_ppm(env["NORVANE_VANTONE_SCREENSHOT"])
            if img[:2] != (1280, 800):
                fail("window of %dx%d" % img[:2])
            checks = [  # (where, what, point, colour)
                ("margin", "palette base", (4, 400), (0x1C, 0x1F, 0x25)),
                ("top bar", "palette base", (600, 8), (0x1C, 0x1F, 0x25)),
                ("inspector", "palette panel", (1050, 360), (0x23, 0x27, 0x2E)),  # beside the knobs
                ("dock, Leveling panel", "palette panel", (1240, 772), (0x23, 0x27, 0x2E)),
                ("dock, transport well", "palette inset", (150, 685), (0x14, 0x16, 0x1A)),
                ("header row", "palette base", (600, 98), (0x1C, 0x1F, 0x25)),
            ]
            for where, what, (x, y), want in checks:
                got = pixel(img, x, y)
                if not near(got, want):
                    fail("%s at (%d, %d) is %s, not %s %s" % (where, x, y, got, what, want))
            # The main area is the note canvas: its pitch rows, the white keys'
            # lighter than the black keys', wherever the strips above push them.
            column = [pixel(img, 560, y) for y in range(300, 460, 5)]
            for what, want in (("white-key row", (0x19, 0x1C, 0x21)), ("black-key row", (0x0F, 0x11, 0x14))):
                if not any(near(c, want) for c in column):
                    fail("main area at x 560 shows no %s %s: %s" % (what, want, sorted(set(column))))
            r, g, b = pixel(img, 18, 35)  # the brand mark's blue pill
            if not (b > 200 and b > r + 60 and b > g + 40):
                fail("brand mark at (18, 35) is %s, not blue" % ((r, g, b),))

            window = find_window(env)
            # The pointer first, then clicks until the status line names the
            # failed undo (the window may take a click to take the input focus).
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "946", "40"],
                           env=env, check=True, timeout=20)
            time.sleep(0.5)
            for attempt in range(5):
                subprocess.run(["xdotool", "click", "1"], env=env, check=True, timeout=20)
                waited = time.monotonic()
                while time.monotonic() - waited < 2:
                    if "status: edit.undo: nothing to undo" in open(err_path).read():
                        break
                    time.sleep(0.1)
                else:
                    continue
                break
            else:
                fail("the Undo clicks left no status: " + open(err_path).read())

            # A menu in the real window: Options, then "Show Blob Info" (its
            # sixth row; rows are 19 points apart); the running editor's view
            # state (asked over its command channel) then has the option on.
            for attempt in range(3):
                for x, y in ((253, 40), (280, 169)):
                    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y)],
                                   env=env, check=True, timeout=20)
                    time.sleep(0.4)
                    subprocess.run(["xdotool", "click", "1"], env=env, check=True, timeout=20)
                    time.sleep(0.6)
                if instance(cli, env, "view.get").get("show_blob_info") is True:
                    break
            else:
                fail("Options > Show Blob Info left the option off: %s" % instance(cli, env, "view.get"))

            if jack is not None:
                drive_through_the_channel(cli, mcp, env)
            # Saved, the project closes without the unsaved-changes question.
            instance(cli, env, "file.save")

            status = close_and_wait(proc, window, start, DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        check_clean_stderr(status, open(err_path).read(),
                           ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Error:"))
        left = os.listdir(env["NORVANE_VANTONE_INSTANCE_DIR"]) if os.path.isdir(env["NORVANE_VANTONE_INSTANCE_DIR"]) else []
        if left:
            fail("instance files left behind: %s" % left)
        print("ok: layout colours, an Undo click, %sa clean close (%.1f s)"
              % ("the command channel and playback, " if jack else "", time.monotonic() - start))
    finally:
        if jack is not None:
            jack.terminate()
            try:
                jack.wait(timeout=10)
            except subprocess.TimeoutExpired:
                jack.kill()
                jack.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside, 3)
