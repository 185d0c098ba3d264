#!/usr/bin/env python3
"""The standalone's real window under a virtual display (Xvfb, Mesa llvmpipe).

Starts norvane-vantone-standalone on a small project, waits for its first
frames, reads the picture the program read back from its own framebuffer
and checks the layout's regions in the palette's colours, clicks Undo with
xdotool (the status line then names the failed command), closes the window
the way a window manager does (WM_DELETE_WINDOW) and checks a clean exit.

Usage: window_test.py STANDALONE CLI    (runs itself again under xvfb-run)
Exit status 77 (skipped) when xvfb-run or xdotool is missing.
"""
import ctypes
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

TITLE = "Norvane - Vantone"
DEADLINE = 90  # seconds for the whole run inside the display


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


def write_wav(path, seconds=1.5, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            t = i / rate
            f = 220.0 if t < 0.7 else 330.0
            env = min(1.0, t / 0.02, max(0.0, (seconds - t) / 0.02))
            frames += struct.pack("<h", int(9000 * env * math.sin(2 * math.pi * f * t)))
        w.writeframes(bytes(frames))


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    if parts[0] != b"P6":
        fail("not a binary PPM")
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def pixel(img, x, y):
    width, _, data = img
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def near(got, want, tol=6):
    return all(abs(a - b) <= tol for a, b in zip(got, want))


def send_close(window_id):
    """Sends WM_DELETE_WINDOW, as a window manager's close box does."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        fail("cannot open the display")
    protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window_id
    ev.xclient.message_type = protocols
    ev.xclient.format = 32
    ev.xclient.data[0] = delete
    ev.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window_id, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def inside(standalone, cli):
    start = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="nv-window-")
    try:
        env = dict(os.environ)
        env.update({"HOME": tmp, "NORVANE_VANTONE_PREFS": os.path.join(tmp, "prefs", "preferences.json"),
                    "NORVANE_VANTONE_TELEMETRY": "0", "NORVANE_VANTONE_INSTANCE_DIR": os.path.join(tmp, "instances"),
                    "NORVANE_VANTONE_SCREENSHOT": os.path.join(tmp, "shot.ppm")})
        wav = os.path.join(tmp, "take.wav")
        write_wav(wav)
        made = subprocess.run([cli, "detect", wav], env=env, capture_output=True, text=True, timeout=120)
        project = wav + ".norvane-vantone"
        if made.returncode != 0 or not os.path.exists(project):
            fail("the command-line program made no project: " + made.stderr)

        # Mesa unloads its driver when the window system closes; leaks it
        # leaves behind then have no module name a suppression could match.
        # Loaded from the start, the driver stays, and the suppressions of
        # scripts/lsan.supp name it.
        driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"
        if os.path.exists(driver):
            env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + driver).strip()
            # A sanitizer build checks that its runtime comes first; the
            # preloaded driver is not instrumented and may come before it.
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        err_path = os.path.join(tmp, "stderr.txt")
        with open(err_path, "w") as err:
            proc = subprocess.Popen([standalone, project], env=env, stdout=subprocess.PIPE,
                                    stderr=err, text=True)
        try:
            line = ""
            while "screenshot:" not in line:
                if time.monotonic() - start > DEADLINE:
                    fail("no screenshot in time")
                line = proc.stdout.readline()
                if not line and proc.poll() is not None:
                    fail("the program ended early: " + open(err_path).read())
            img = read_ppm(env["NORVANE_VANTONE_SCREENSHOT"])
            if img[:2] != (1280, 800):
                fail("window of %dx%d" % img[:2])
            checks = [  # (where, what, point, colour)
                ("margin", "palette base", (4, 400), (0x1C, 0x1F, 0x25)),
                ("top bar", "palette base", (600, 8), (0x1C, 0x1F, 0x25)),
                ("main area", "palette inset", (560, 360), (0x14, 0x16, 0x1A)),
                ("inspector", "palette panel", (1100, 300), (0x23, 0x27, 0x2E)),
                ("dock, Leveling panel", "palette panel", (1240, 772), (0x23, 0x27, 0x2E)),
                ("dock, transport well", "palette inset", (150, 685), (0x14, 0x16, 0x1A)),
                ("header row", "palette base", (600, 98), (0x1C, 0x1F, 0x25)),
            ]
            for where, what, (x, y), want in checks:
                got = pixel(img, x, y)
                if not near(got, want):
                    fail("%s at (%d, %d) is %s, not %s %s" % (where, x, y, got, what, want))
            r, g, b = pixel(img, 18, 35)  # the brand mark's blue pill
            if not (b > 200 and b > r + 60 and b > g + 40):
                fail("brand mark at (18, 35) is %s, not blue" % ((r, g, b),))

            found = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], env=env,
                                   capture_output=True, text=True, timeout=20)
            ids = found.stdout.split()
            if not ids:
                fail("xdotool found no window named " + TITLE)
            window = int(ids[0])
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

            send_close(window)
            try:
                status = proc.wait(timeout=max(5, DEADLINE - (time.monotonic() - start)))
            except subprocess.TimeoutExpired:
                fail("the window did not close")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        text = open(err_path).read()
        if status != 0:
            fail("exit status %d: %s" % (status, text))
        for bad in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Error:"):
            if bad in text:
                fail("standard error holds %r:\n%s" % (bad, text))
        left = os.listdir(env["NORVANE_VANTONE_INSTANCE_DIR"]) if os.path.isdir(env["NORVANE_VANTONE_INSTANCE_DIR"]) else []
        if left:
            fail("instance files left behind: %s" % left)
        print("ok: layout colours, an Undo click, a clean close (%.1f s)" % (time.monotonic() - start))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3])
        return
    standalone, cli = sys.argv[1], sys.argv[2]
    for tool in ("xvfb-run", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup.sh installs it)" % tool)
            sys.exit(77)
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                          os.path.abspath(__file__), "--inside", standalone, cli], timeout=240)
    sys.exit(run.returncode)


if __name__ == "__main__":
    main()
