#!/usr/bin/python3
"""Note detection on sampled instruments at octave leaps, repeated notes and
legato lines, scored with mir_eval like notes_eval.py.

The material is our own: melodies written here as MIDI (python3-mido),
played by several General MIDI programs of the FluidR3 sound font
(fluidsynth, fluid-soundfont-gm) at 44.1 kHz. A sampled attack sounds 10 to
240 ms after its note-on, so a note's reference onset is measured in the
audio itself: every note is also rendered alone, at its own time, and its
onset is where that rendering's 5 ms level first comes within 10 dB of the
note's own peak (a bowed or blown attack is heard as it swells: at 20 dB the
cello's first bow noise 25 ms after the note-on would count, while its tone
reaches 10 dB below its peak after 90 ms). The pitch truth is the MIDI key (the font's samples are
tuned well inside the 50 cents the score allows).

Three sets, one clip per melody and program:
  leaps     upward and downward octave (and twelfth) leaps, legato and detached
  repeats   runs of one pitch, separated by 120 ms (some by 60 ms) of silence
  legato    stepwise and arpeggiated lines, each note ending where the next begins

    instrument_phrases.py --out DIR [--velocities LOW,HIGH]
                                               writes the sets (DIR/leaps, ...),
                                               every note at velocity 96 or at
                                               one drawn from LOW..HIGH
    instrument_phrases.py --rooms DIR          adds each set played in a room
                                               (DIR/leaps-room, ...; same truth)
    instrument_phrases.py --score DIR --probe TOOL [--probe-name NAME]...
                          [--errors]           with --errors, each set's
                                               unmatched notes by program and
                                               kind, and each one listed

TOOL is any program printing "<onset s> <offset s> <midi pitch>" per note
(bench/notes_eval_tool). Prints, per set and tool, the mean onset F (50 ms)
and note F (onset within 50 ms, pitch within 50 cents) over the clips, and
the note counts found against the truth.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import zlib

import mido
import mir_eval
import numpy as np
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notes_eval  # noqa: E402

RATE = 44100
FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 480
# General MIDI programs (0-based): flute, violin, cello, alto sax, clarinet,
# oboe, trumpet.
PROGRAMS = {"flute": 73, "violin": 40, "cello": 42, "alto_sax": 65, "clarinet": 71, "oboe": 68,
            "trumpet": 56}
# The lowest octave each program plays well; melodies are moved into it.
LOWEST = {"flute": 60, "violin": 55, "cello": 36, "alto_sax": 49, "clarinet": 50, "oboe": 58,
          "trumpet": 55}
ONSET_DB = 10.0  # the reference onset: within this many dB of the note's peak
LEVEL_HOP = 0.005  # seconds per level frame


# A melody: (key offset from the program's lowest key, beats, beats of silence after).
def melodies():
    leaps = {
        "leap_up_legato": [(0, 1, 0), (12, 1, 0), (7, 1, 0), (19, 1, 0), (5, 1, 0), (17, 1, 0),
                           (4, 1, 0), (16, 2, 0)],
        "leap_up_detached": [(2, 1, 0.25), (14, 1, 0.25), (4, 1, 0.25), (16, 1, 0.25),
                             (0, 1, 0.25), (12, 1, 0.25), (7, 1, 0.25), (19, 1.5, 0)],
        "leap_down_legato": [(17, 1, 0), (5, 1, 0), (19, 1, 0), (7, 1, 0), (16, 1, 0), (4, 1, 0),
                             (12, 1, 0), (0, 2, 0)],
        "leap_twelfth": [(0, 1, 0), (19, 1, 0), (12, 0.5, 0), (0, 0.5, 0), (12, 1, 0),
                         (2, 1, 0), (14, 1, 0), (7, 2, 0)],
    }
    repeats = {
        "repeat_gap_120": [(7, 1, "g120"), (7, 1, "g120"), (7, 1, "g120"), (9, 1, "g120"),
                           (9, 1, "g120"), (5, 1, "g120"), (5, 1, "g120"), (5, 2, 0)],
        "repeat_gap_60": [(4, 0.75, "g60"), (4, 0.75, "g60"), (4, 0.75, "g60"),
                          (4, 0.75, "g60"), (2, 1, "g60"), (2, 1, "g60"), (0, 2, 0)],
        "repeat_mixed": [(0, 1, 0), (0, 1, "g120"), (0, 1, 0), (7, 1, "g120"), (7, 1, "g120"),
                         (12, 1, 0), (12, 1, "g120"), (12, 2, 0)],
    }
    legato = {
        "scale_up_down": [(0, 0.5, 0), (2, 0.5, 0), (4, 0.5, 0), (5, 0.5, 0), (7, 0.5, 0),
                          (9, 0.5, 0), (11, 0.5, 0), (12, 1, 0), (11, 0.5, 0), (9, 0.5, 0),
                          (7, 0.5, 0), (5, 0.5, 0), (4, 0.5, 0), (2, 0.5, 0), (0, 1.5, 0)],
        "arpeggio": [(0, 0.5, 0), (4, 0.5, 0), (7, 0.5, 0), (12, 0.5, 0), (16, 1, 0),
                     (12, 0.5, 0), (7, 0.5, 0), (4, 0.5, 0), (0, 1.5, 0)],
        "song": [(7, 1, 0), (9, 1, 0), (11, 1, 0), (12, 1, 0), (14, 1, 0), (12, 1, 0),
                 (11, 1, 0), (9, 2, 0)],
    }
    return {"leaps": leaps, "repeats": repeats, "legato": legato}


def timed_notes(melody, lowest, bpm):
    """(key, on seconds, off seconds) of each note of a melody."""
    beat = 60.0 / bpm
    t = 0.3  # a lead-in of silence
    out = []
    for offset, beats, after in melody:
        length = beats * beat
        gap = {"g120": 0.120, "g60": 0.060}.get(after, None) if isinstance(after, str) else None
        if gap is not None:
            out.append((lowest + offset, t, t + length - gap))
        else:
            out.append((lowest + offset, t, t + length))
            length += after * beat
        t += length
    return out


def write_midi(path, program, notes, velocities=None):
    f = mido.MidiFile(ticks_per_beat=TICKS)
    track = mido.MidiTrack()
    f.tracks.append(track)
    tempo = 500000  # 120 bpm: one beat is 0.5 s, so seconds map to ticks exactly
    track.append(mido.MetaMessage("set_tempo", tempo=tempo, time=0))
    track.append(mido.Message("program_change", program=program, time=0))
    events = []
    for i, (key, on, off) in enumerate(notes):
        events.append((on, 1, key, velocities[i] if velocities else 96))
        events.append((off, 0, key, 0))
    events.sort()  # at one time a note-off comes before the note-on
    now = 0.0
    for at, kind, key, velocity in events:
        delta = int(round((at - now) / 0.5 * TICKS))
        now += delta * 0.5 / TICKS
        track.append(mido.Message("note_on" if kind else "note_off", note=key,
                                  velocity=velocity, time=delta))
    track.append(mido.MetaMessage("end_of_track", time=TICKS * 4))
    f.save(path)


def render(mid, wav):
    subprocess.run(["fluidsynth", "-ni", "-q", "-F", wav, "-r", str(RATE), "-g", "0.7", FONT,
                    mid], check=True, capture_output=True)


def mono(wav):
    x, rate = soundfile.read(wav, dtype="float32", always_2d=True)
    assert rate == RATE
    return x.mean(axis=1)


def levels(x):
    hop = int(LEVEL_HOP * RATE)
    frames = len(x) // hop
    return np.sqrt(np.mean(x[:frames * hop].reshape(frames, hop) ** 2, axis=1) + 1e-20)


def audible_onset(x, note_on):
    """The first time after the note-on where the level comes within
    ONSET_DB of the note's peak."""
    level = levels(x)
    start = int(note_on / LEVEL_HOP)
    peak = level[start:].max()
    above = np.nonzero(level[start:] >= peak * 10 ** (-ONSET_DB / 20))[0]
    return (start + above[0]) * LEVEL_HOP


def make_clip(folder, name, program, notes, velocities=None):
    with tempfile.TemporaryDirectory() as scratch:
        mid = os.path.join(scratch, "all.mid")
        write_midi(mid, program, notes, velocities)
        render(mid, os.path.join(folder, name + ".wav"))
        rows = []
        for i, (key, on, off) in enumerate(notes):
            one = os.path.join(scratch, f"{i}.mid")
            alone = os.path.join(scratch, f"{i}.wav")
            write_midi(one, program, [(key, on, off)], velocities and [velocities[i]])
            render(one, alone)
            rows.append((audible_onset(mono(alone), on), key))
    lines = []
    for i, (onset, key) in enumerate(rows):
        # Offsets are not scored by note F; the next onset or the note-off.
        end = rows[i + 1][0] if i + 1 < len(rows) else notes[i][2] + 0.2
        lines.append(f"{onset:.4f} {max(end, onset + 0.02):.4f} {key}")
    with open(os.path.join(folder, name + ".notes.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def write_sets(out, velocities=None):
    """velocities: (lowest, highest) to draw each note's velocity from (a
    generator seeded by the clip's name), or None for 96 throughout."""
    bpm = {"leaps": 96, "repeats": 100, "legato": 110}
    jobs = []
    for set_name, songs in melodies().items():
        folder = os.path.join(out, set_name)
        os.makedirs(folder, exist_ok=True)
        for song, melody in songs.items():
            for instrument, program in PROGRAMS.items():
                notes = timed_notes(melody, LOWEST[instrument], bpm[set_name])
                name = f"{song}-{instrument}"
                drawn = None
                if velocities:
                    rng = np.random.default_rng(zlib.crc32(name.encode()))
                    drawn = [int(v) for v in rng.integers(velocities[0], velocities[1] + 1,
                                                          len(notes))]
                jobs.append((folder, name, program, notes, drawn))
    # Three renderings at a time: each clip is rendered on its own.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for done in [pool.submit(make_clip, *job) for job in jobs]:
            done.result()


def room_response(rng, far=False):
    """A room of our own: the direct sound, a few early reflections in the
    first 40 ms and a diffuse tail decaying over an RT60 of 0.3-1.2 s, its
    energy from 5 dB below the direct sound's (close to the player) to 15 dB
    above it (far from the player in a hall). `far`: deep in a hall, the
    tail 15 to 25 dB above the direct sound, its low band ringing longest
    (the tail's build-up under each note is then most of the level)."""
    rt60 = float(rng.uniform(0.3, 1.2))
    n = int(rt60 * 1.2 * RATE)
    t = np.arange(n) / RATE
    h = np.zeros(n)
    h[0] = 1.0
    for _ in range(6):
        h[int(rng.uniform(0.003, 0.040) * RATE)] += rng.uniform(-0.5, 0.5)
    tail = rng.standard_normal(n) * np.exp(-6.9078 * t / rt60) * (t > 0.005)
    tail = np.convolve(tail, np.ones(4) / 4, mode="same")  # walls absorb the highest band
    if far:
        low = rng.standard_normal(n) * np.exp(-6.9078 * t / (1.5 * rt60)) * (t > 0.005)
        low = np.fft.irfft(np.fft.rfft(low) * (np.fft.rfftfreq(n, 1 / RATE) < 300.0), n)
        tail = tail / np.sqrt(np.sum(tail ** 2)) + 2.0 * low / np.sqrt(np.sum(low ** 2))
    drr = float(rng.uniform(15, 25)) if far else float(rng.uniform(-5, 15))
    h += tail * np.sqrt(10 ** (drr / 10) / np.sum(tail ** 2))
    return h


def write_rooms(out, far=False):
    """Every clip of the sets in `out` again through a room (one room per
    clip, seeded by its name), into <set>-room (<set>-hall when `far`) with
    the dry clip's truth."""
    for set_name in sorted(os.listdir(out)):
        folder = os.path.join(out, set_name)
        if not os.path.isdir(folder) or "-" in set_name:
            continue
        target = folder + ("-hall" if far else "-room")
        os.makedirs(target, exist_ok=True)
        for f in sorted(os.listdir(folder)):
            if not f.endswith(".wav"):
                continue
            name = f[:-4]
            rng = np.random.default_rng(sum(ord(ch) * (i + 1) for i, ch in enumerate(name)))
            x = mono(os.path.join(folder, f))
            h = room_response(rng, far)
            size = 1 << int(np.ceil(np.log2(len(x) + len(h))))
            y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]
            y *= np.max(np.abs(x)) / (np.max(np.abs(y)) + 1e-12)
            soundfile.write(os.path.join(target, f), y.astype(np.float32), RATE)
            with open(os.path.join(folder, name + ".notes.txt"), encoding="utf-8") as src, \
                    open(os.path.join(target, name + ".notes.txt"), "w", encoding="utf-8") as dst:
                dst.write(src.read())


ERROR_KINDS = ("missed", "merged", "late", "early", "pitch", "extra")


def note_errors(ref, est):
    """The notes note F does not match, each as (kind, seconds, detail):
    a reference note is "late" or "early" where an unmatched found note of
    its pitch (50 cents) starts within 250 ms of it, "pitch" where one of
    another pitch starts within 50 ms, "merged" where a found note of its
    pitch already sounds over its onset, else "missed"; a found note left
    over is "extra"."""
    (ri, rp), (ei, ep) = ref, est
    pairs = mir_eval.transcription.match_notes(ri, notes_eval.hz(rp), ei, notes_eval.hz(ep),
                                               onset_tolerance=0.05, pitch_tolerance=50.0,
                                               offset_ratio=None) if len(ri) and len(ei) else []
    ref_free = sorted(set(range(len(ri))) - {r for r, _ in pairs})
    est_free = set(range(len(ei))) - {e for _, e in pairs}
    out = []
    for r in ref_free:
        onset = ri[r, 0]
        near = [e for e in est_free if abs(ep[e] - rp[r]) < 0.5 and abs(ei[e, 0] - onset) < 0.25]
        if near:
            e = min(near, key=lambda e: abs(ei[e, 0] - onset))
            est_free.discard(e)
            delta = ei[e, 0] - onset
            out.append(("late" if delta > 0 else "early", onset, f"{delta * 1000:+.0f} ms"))
            continue
        near = [e for e in est_free if abs(ei[e, 0] - onset) < 0.05]
        if near:
            e = near[0]
            est_free.discard(e)
            out.append(("pitch", onset, f"{(ep[e] - rp[r]) * 100:+.0f} c"))
            continue
        over = [e for e in range(len(ei)) if abs(ep[e] - rp[r]) < 0.5 and
                ei[e, 0] < onset - 0.05 and ei[e, 1] > onset]
        out.append(("merged" if over else "missed", onset, f"midi {rp[r]:.0f}"))
    for e in sorted(est_free):
        out.append(("extra", ei[e, 0], f"{ei[e, 1] - ei[e, 0]:.3f} s, midi {ep[e]:.1f}"))
    return out


def print_errors(set_name, label, errors):
    """errors: (clip, kind, seconds, detail) rows of one set and tool."""
    programs = sorted({clip.rsplit("-", 1)[1] for clip, *_ in errors})
    print(f"  {set_name} {label}: unmatched notes by program and kind")
    print(f"  {'program':<10}" + "".join(f"{k:>8}" for k in ERROR_KINDS))
    for program in programs:
        counts = [sum(1 for c, k, *_ in errors if k == kind and c.endswith("-" + program))
                  for kind in ERROR_KINDS]
        print(f"  {program:<10}" + "".join(f"{n:>8}" for n in counts))
    counts = [sum(1 for _, k, *_ in errors if k == kind) for kind in ERROR_KINDS]
    print(f"  {'all':<10}" + "".join(f"{n:>8}" for n in counts))
    for clip, kind, at, detail in sorted(errors, key=lambda row: (row[1], row[0], row[2])):
        print(f"    {kind:<7} {clip:<32} {at:7.3f} s  {detail}")


def score_sets(root, probes, errors=False):
    print(f"{'set':<8} {'tool':<24} {'clips':>5} {'onset F':>8} {'note F':>8} "
          f"{'found':>6} {'truth':>6}")
    for set_name in sorted(os.listdir(root)):
        folder = os.path.join(root, set_name)
        if not os.path.isdir(folder):
            continue
        clips = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".wav"))
        for label, probe in probes:
            scores, found, truth = [], 0, 0
            worst = []
            unmatched = []
            for c in clips:
                with open(os.path.join(folder, c + ".notes.txt"), encoding="utf-8") as f:
                    ref = notes_eval.read_notes(f.read())
                text, _ = notes_eval.run([probe, os.path.join(folder, c + ".wav")])
                est = notes_eval.read_notes(text)
                s = notes_eval.score(ref, est)
                scores.append(s)
                found += len(est[0])
                truth += len(ref[0])
                worst.append((s[1], c, len(est[0]), len(ref[0])))
                if errors:
                    unmatched += [(c, *row) for row in note_errors(ref, est)]
            mean = np.mean(np.array(scores), axis=0)
            print(f"{set_name:<8} {label:<24} {len(clips):>5} {mean[0]:>8.3f} {mean[1]:>8.3f} "
                  f"{found:>6} {truth:>6}")
            for f1, c, n_est, n_ref in sorted(worst)[:4]:
                print(f"{'':<8}   lowest: {c} note F {f1:.3f} ({n_est} notes for {n_ref})")
            if errors:
                print_errors(set_name, label, unmatched)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", help="write the sets into this folder")
    parser.add_argument("--velocities", help="LOW,HIGH: each note's velocity drawn from this range")
    parser.add_argument("--rooms", help="add the sets of this folder played in a room")
    parser.add_argument("--score", help="score the sets in this folder")
    parser.add_argument("--probe", action="append", default=[], help="a note tool")
    parser.add_argument("--probe-name", action="append", default=[])
    parser.add_argument("--errors", action="store_true",
                        help="list the unmatched notes by program and kind")
    args = parser.parse_args()
    if args.out:
        write_sets(args.out, [int(v) for v in args.velocities.split(",")] if args.velocities
                   else None)
    if args.rooms:
        write_rooms(args.rooms)
        write_rooms(args.rooms, far=True)
    if args.score:
        names = args.probe_name + [os.path.basename(p) for p in args.probe[len(args.probe_name):]]
        score_sets(args.score, list(zip(names, args.probe)), args.errors)


if __name__ == "__main__":
    main()
