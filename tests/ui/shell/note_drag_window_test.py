#!/usr/bin/env python3
"""A note dragged with the pointer in the standalone's real window (Xvfb).

Makes a project of two detected notes with the command-line program, starts
norvane-vantone-standalone on it, finds the notes' blobs in the picture the
program read back from its framebuffer, drags the longest blob upwards with
xdotool and reads the notes back through the command channel
(`edit.read_notes`): that note, and only that one, sounds higher. Ctrl+A
then selects every note and Ctrl+Z takes the drag back. The window is closed
as a window manager does; the exit must be clean.

Usage: note_drag_window_test.py STANDALONE CLI   (runs itself again under xvfb-run)
Exit status 77 (skipped) when xvfb-run or xdotool is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from window_session import (check_clean_stderr, close_and_wait, fail, find_window, instance,  # noqa: E402
                            make_project, preload_software_driver, read_ppm, run_under_xvfb,
                            session_env, wait_for_screenshot, write_two_tones)

DEADLINE = 200  # seconds for the whole run inside the display


def blobs(img, area):
    """Bounding boxes of the strongly coloured regions inside `area`.

    The canvas paints its background, rows and grid in greys and the
    playhead in red; a blob's body is the first track's blue."""
    width, _, data = img
    x0, y0, x1, y1 = area
    mask = set()
    for y in range(y0, y1):
        row = y * width
        for x in range(x0, x1):
            i = (row + x) * 3
            r, g, b = data[i], data[i + 1], data[i + 2]
            if b > r + 60 and b > 120:
                mask.add((x, y))
    boxes = []
    while mask:
        stack = [mask.pop()]
        xs, ys = [], []
        while stack:
            x, y = stack.pop()
            xs.append(x)
            ys.append(y)
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in mask:
                    mask.remove(n)
                    stack.append(n)
        if len(xs) >= 60:
            boxes.append((min(xs), min(ys), max(xs), max(ys), len(xs)))
    return boxes


def rows(answer):
    if isinstance(answer, dict):
        for key in ("notes", "rows", "result"):
            if isinstance(answer.get(key), list):
                return answer[key]
    if isinstance(answer, list):
        return answer
    fail("edit.read_notes answered %s" % answer)


def read_notes(cli, env, select):
    got = rows(instance(cli, env, "edit.read_notes", "--args", json.dumps({"select": select})))
    return {n["id"]: n for n in got}


def pitch(n):
    return n.get("edited_centre_cents") if n.get("edited_centre_cents") is not None \
        else n.get("centre_cents")


def xdo(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=20)


def wait_for(what, check, seconds=8):
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        got = check()
        if got:
            return got
        time.sleep(0.2)
    fail(what)


def inside(standalone, cli):
    start = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="nv-drag-")
    try:
        env = session_env(tmp)
        wav = os.path.join(tmp, "take.wav")
        # Two sung-like tones, apart at the switch.
        write_two_tones(wav, seconds=2.0, switch_at=1.0, amplitude=7000, octave=0.3, notch=0.01)
        project = make_project(cli, env, wav)
        preload_software_driver(env)
        err_path = os.path.join(tmp, "stderr.txt")
        with open(err_path, "w") as err:
            proc = subprocess.Popen([standalone, project], env=env, stdout=subprocess.PIPE,
                                    stderr=err, text=True)
        try:
            wait_for_screenshot(proc, err_path, start, DEADLINE)
            before = read_notes(cli, env, "all")
            if len(before) < 2:
                fail("the project has %d notes: %s" % (len(before), before))

            img = read_ppm(env["NORVANE_VANTONE_SCREENSHOT"])
            # The main area lies right of the rail and above the dock.
            found = blobs(img, (150, 150, 1000, 600))
            if len(found) < 2:
                fail("%d blobs in the picture: %s" % (len(found), found))
            x0, y0, x1, y1, _ = max(found, key=lambda b: b[2] - b[0])
            cx, cy = (x0 + x1) // 2, (y0 + y1) // 2

            window = str(find_window(env))
            xdo(env, "mousemove", "--window", window, str(cx), str(cy))
            time.sleep(0.5)
            xdo(env, "mousedown", "1")
            time.sleep(0.3)
            for dy in range(6, 61, 6):
                xdo(env, "mousemove", "--window", window, str(cx), str(cy - dy))
                time.sleep(0.06)
            time.sleep(0.3)
            xdo(env, "mouseup", "1")

            def moved():
                now = read_notes(cli, env, "all")
                changed = [i for i in now if pitch(now[i]) != pitch(before.get(i, now[i]))]
                return (now, changed) if changed else None
            after, changed = wait_for("the drag moved no note: " + open(err_path).read(), moved)
            if len(changed) != 1 or set(after) != set(before):
                fail("the drag changed %s (notes %s then %s)" % (changed, list(before), list(after)))
            note = changed[0]
            if not pitch(after[note]) > pitch(before[note]) + 50:
                fail("note %d went from %s to %s cents, not up" %
                     (note, pitch(before[note]), pitch(after[note])))

            xdo(env, "key", "ctrl+a")
            wait_for("Ctrl+A did not select every note",
                     lambda: set(read_notes(cli, env, "selected")) == set(before))
            xdo(env, "key", "ctrl+z")
            wait_for("Ctrl+Z did not take the drag back",
                     lambda: pitch(read_notes(cli, env, "all")[note]) == pitch(before[note]))

            instance(cli, env, "file.save")  # closes without the unsaved-changes question
            status = close_and_wait(proc, int(window), start, DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        check_clean_stderr(status, open(err_path).read(),
                           ("AddressSanitizer", "LeakSanitizer", "runtime error:"))
        print("ok: a dragged note, Ctrl+A and Ctrl+Z in the real window (%.1f s)"
              % (time.monotonic() - start))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside, 2)
