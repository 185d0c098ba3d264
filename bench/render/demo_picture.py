"""Draws the pitch picture of scripts/demo.sh: the detected pitch curve with
the note blobs before the edit, the edited blobs, and the pitch detected
again in the rendered audio. usage: demo_picture.py PITCH_TXT OUT_PNG"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

curves, notes = {}, {}
for line in open(sys.argv[1]):
    kind, tag, *v = line.split()
    (curves if kind == "curve" else notes).setdefault(tag, []).append([float(x) for x in v])

fig, ax = plt.subplots(figsize=(11, 4.5), dpi=110)
style = {"before": ("#3b6ea5", "original"), "after": ("#d0702c", "edited")}
for tag, (colour, label) in style.items():
    for i, (start, end, centre) in enumerate(notes.get(tag, [])):
        ax.add_patch(plt.Rectangle((start, centre - 35), end - start, 70, color=colour, alpha=0.35,
                                   label=f"notes, {label}" if i == 0 else None))
if "before" in curves:
    t, c = zip(*curves["before"])
    ax.plot(t, c, ".", ms=1.5, color="#1f3d5c", label="pitch, original")
if "rendered" in curves:
    t, c = zip(*curves["rendered"])
    ax.plot(t, c, ".", ms=1.5, color="#8a3b0f", label="pitch detected in the rendered audio")
ax.set_xlabel("seconds")
ax.set_ylabel("cents above MIDI note 0 (A4 = 6900)")
ax.autoscale_view()
ax.legend(loc="upper right", fontsize=8, markerscale=6)
ax.grid(alpha=0.3)
fig.tight_layout()
fig.savefig(sys.argv[2])
