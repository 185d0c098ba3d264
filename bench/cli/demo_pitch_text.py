"""The lines demo_picture.py draws, from what the programs wrote: the pitch
curves of `export.curves` (the recording's and the rendered audio's) and the
note rows of `edit.read_notes` before and after the edit.

usage: demo_pitch_text.py CURVES NOTES NOTES_EDITED CURVES_RENDERED RATE > pitch.txt
"""
import json
import math
import sys

curves, notes, edited, rendered, rate = sys.argv[1:6]
rate = float(rate)


def cents(hz):
    return 1200 * math.log2(hz / 440) + 6900


def curve_lines(path, tag):
    for curve in json.load(open(path)):
        for t, hz in zip(curve["times"], curve["hz"]):
            if hz and hz > 0:
                print(f"curve {tag} {t:.5f} {cents(hz):.2f}")


def note_lines(path, tag, start, end, centre):
    for n in json.load(open(path)):
        if n.get(centre) is not None and n["kind"] == "active":
            print(f"note {tag} {n[start] / rate:.5f} {n[end] / rate:.5f} {n[centre]:.2f}")


curve_lines(curves, "before")
note_lines(notes, "before", "start", "end", "centre_cents")
note_lines(edited, "after", "edited_start", "edited_end", "edited_centre_cents")
curve_lines(rendered, "rendered")
