"""What the standalone's real-window tests share under a virtual display (Xvfb).

Each test script runs itself again under xvfb-run (`run_under_xvfb`), makes
a project with the command-line program, starts the standalone with the
environment `session_env` gives (a home, preferences and instance folder of
its own, a screenshot path), waits for the screenshot line (`wait_for_screenshot`),
reads the picture (`read_ppm`), talks to the running editor over its command
channel (`instance`) and closes the window as a window manager does
(`send_close`).
"""
import ctypes
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import time
import wave

TITLE = "Norvane - Vantone"
# Mesa unloads its driver when the window system closes; leaks it leaves
# behind then have no module name a suppression could match. Loaded from the
# start, the driver stays, and the suppressions of scripts/lsan.supp name it.
SOFTWARE_DRIVER = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


def session_env(tmp):
    """The environment of a standalone run whose files all lie inside `tmp`."""
    env = dict(os.environ)
    env.update({"HOME": tmp,
                "NORVANE_VANTONE_PREFS": os.path.join(tmp, "prefs", "preferences.json"),
                "NORVANE_VANTONE_TELEMETRY": "0",
                "NORVANE_VANTONE_INSTANCE_DIR": os.path.join(tmp, "instances"),
                "NORVANE_VANTONE_SCREENSHOT": os.path.join(tmp, "shot.ppm")})
    return env


def preload_software_driver(env):
    if os.path.exists(SOFTWARE_DRIVER):
        env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + SOFTWARE_DRIVER).strip()
        # A sanitizer build checks that its runtime comes first; the
        # preloaded driver is not instrumented and may come before it.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               ":verify_asan_link_order=0").lstrip(":")


def write_two_tones(path, seconds, switch_at, amplitude, octave=0.0, notch=None, rate=48000):
    """A mono 16-bit take: 220 Hz, then 330 Hz from `switch_at` seconds, faded
    in and out over 20 ms. `octave` adds the tone's octave at that share of
    the tone; a `notch` (seconds) fades the level to nothing at the switch
    and back, so the two tones are detected as two notes."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            t = i / rate
            f = 220.0 if t < switch_at else 330.0
            env = min(1.0, t / 0.02, max(0.0, (seconds - t) / 0.02))
            if notch:
                env = min(env, abs(t - switch_at) / notch)
            v = math.sin(2 * math.pi * f * t)
            if octave:
                v += octave * math.sin(4 * math.pi * f * t)
            frames += struct.pack("<h", int(amplitude * env * v))
        w.writeframes(bytes(frames))


def make_project(cli, env, wav):
    """The project the command-line program detects from `wav`."""
    made = subprocess.run([cli, "detect", wav], env=env, capture_output=True, text=True,
                          timeout=120)
    project = wav + ".norvane-vantone"
    if made.returncode != 0 or not os.path.exists(project):
        fail("the command-line program made no project: " + made.stderr)
    return project


def wait_for_screenshot(proc, err_path, start, deadline):
    """Reads the program's output until it says it wrote its screenshot."""
    line = ""
    while "screenshot:" not in line:
        if time.monotonic() - start > deadline:
            fail("no screenshot in time")
        line = proc.stdout.readline()
        if not line and proc.poll() is not None:
            fail("the program ended early: " + open(err_path).read())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    if parts[0] != b"P6":
        fail("not a binary PPM")
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def find_window(env):
    """The id of the editor's window, as xdotool finds it by its title."""
    ids = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], env=env,
                         capture_output=True, text=True, timeout=20).stdout.split()
    if not ids:
        fail("xdotool found no window named " + TITLE)
    return int(ids[0])


def instance(cli, env, *command):
    """One command to the running editor through the command-line program."""
    run = subprocess.run([cli, "--instance", "any", *command], env=env, capture_output=True,
                         text=True, timeout=60)
    if run.returncode != 0:
        fail("%s: %s %s" % (" ".join(command), run.stdout, run.stderr))
    return json.loads(run.stdout)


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


def close_and_wait(proc, window_id, start, deadline):
    """Closes the window and answers the program's exit status."""
    send_close(window_id)
    try:
        return proc.wait(timeout=max(5, deadline - (time.monotonic() - start)))
    except subprocess.TimeoutExpired:
        fail("the window did not close")


def check_clean_stderr(status, text, bad_words):
    if status != 0:
        fail("exit status %d: %s" % (status, text))
    for bad in bad_words:
        if bad in text:
            fail("standard error holds %r:\n%s" % (bad, text))


def run_under_xvfb(script, inside, argc):
    """main(): `script --inside ARGS` runs `inside(*ARGS)`; otherwise the script
    runs itself again under xvfb-run with its `argc` arguments (exit status 77,
    skipped, when xvfb-run or xdotool is missing)."""
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        inside(*sys.argv[2:2 + argc])
        return
    args = sys.argv[1:1 + argc]
    for tool in ("xvfb-run", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/setup.sh installs it)" % tool)
            sys.exit(77)
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                          os.path.abspath(script), "--inside", *args], timeout=280)
    sys.exit(run.returncode)
