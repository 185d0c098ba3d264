"""Note detection on generated material with truth, judged by mir_eval.

    python3 -m training.evaluate_notes --probe build/<tree>/bench/detect_probe \
        --data DIR --sets test-singer-clean test-singer-snr10 \
        --way lanes --way trees[=path/to/boundary_trees.nvte]

Prints one row per (set, way): the mean over clips of the note-onset
F-measure (50 ms) and of the note F-measure with pitch (onset 50 ms, pitch
50 cents, offsets ignored), plus pooled counts. Each way runs the project's
own detection through bench/training/detect_probe."""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import datasets


def read_truth(base):
    with open(base + ".truth.json") as f:
        t = json.load(f)
    iv = np.array([[n["onset"], n["offset"]] for n in t["notes"]], dtype=float).reshape(-1, 2)
    midi = np.array([n["midi"] for n in t["notes"]], dtype=float)
    return iv, midi


def run_probe(probe, wav, way, table):
    cmd = [probe, wav, way] + ([table] if table else [])
    r = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {r.stderr.strip()}")
    rows = [list(map(float, line.split())) for line in r.stdout.splitlines() if line.strip()]
    a = np.array(rows, dtype=float).reshape(-1, 3)
    keep = a[:, 1] > a[:, 0]
    return a[keep, :2], a[keep, 2]


def hz(midi):
    return 440.0 * 2.0 ** ((np.asarray(midi) - 69.0) / 12.0)


def score_clip(ref_iv, ref_midi, est_iv, est_midi):
    import mir_eval

    if len(ref_iv) == 0:
        return None
    if len(est_iv) == 0:
        return {"onset_f": 0.0, "note_f": 0.0, "ref": len(ref_iv), "est": 0, "onset_hits": 0,
                "note_hits": 0}
    f, p, r = mir_eval.onset.f_measure(ref_iv[:, 0], est_iv[:, 0], window=0.05)
    hits_on = len(mir_eval.util.match_events(ref_iv[:, 0], est_iv[:, 0], 0.05))
    P, R, F, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_iv, hz(ref_midi), est_iv, hz(est_midi), onset_tolerance=0.05, pitch_tolerance=50.0,
        offset_ratio=None)
    hits_note = len(mir_eval.transcription.match_notes(
        ref_iv, hz(ref_midi), est_iv, hz(est_midi), onset_tolerance=0.05, pitch_tolerance=50.0,
        offset_ratio=None))
    return {"onset_f": f, "note_f": F, "ref": len(ref_iv), "est": len(est_iv),
            "onset_hits": hits_on, "note_hits": hits_note}


def evaluate(probe, data, set_name, way, table, jobs=3):
    bases = datasets.clip_bases(data, set_name)

    def one(base):
        ref_iv, ref_midi = read_truth(base)
        est_iv, est_midi = run_probe(probe, base + ".wav", way, table)
        return score_clip(ref_iv, ref_midi, est_iv, est_midi)

    with ThreadPoolExecutor(jobs) as ex:
        res = [r for r in ex.map(one, bases) if r is not None]
    ref = sum(r["ref"] for r in res)
    est = sum(r["est"] for r in res)
    ho = sum(r["onset_hits"] for r in res)
    hn = sum(r["note_hits"] for r in res)
    return {
        "set": set_name, "way": way, "table": table or "", "clips": len(res),
        "onset_f": float(np.mean([r["onset_f"] for r in res])),
        "note_f": float(np.mean([r["note_f"] for r in res])),
        "pooled_onset_f": 2 * ho / max(1, ref + est),
        "pooled_note_f": 2 * hn / max(1, ref + est),
        "ref_notes": ref, "est_notes": est,
    }


def print_table(rows, out=sys.stdout):
    out.write("| set | way | clips | onset F (50 ms) | note F (50 ms, 50 c) | pooled onset F | pooled note F | notes ref/est |\n")
    out.write("|---|---|---|---|---|---|---|---|\n")
    for r in rows:
        way = r["way"] + (" (" + os.path.basename(r["table"]) + ")" if r["table"] else "")
        out.write(f"| {r['set']} | {way} | {r['clips']} | {r['onset_f']:.3f} | {r['note_f']:.3f} | "
                  f"{r['pooled_onset_f']:.3f} | {r['pooled_note_f']:.3f} | {r['ref_notes']}/{r['est_notes']} |\n")


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.evaluate_notes")
    p.add_argument("--probe", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--sets", nargs="+", required=True)
    p.add_argument("--way", action="append", required=True,
                   help="lanes | trees | default, optionally trees=<table.nvte>")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--json", help="also write the rows here")
    a = p.parse_args(argv)
    rows = []
    for s in a.sets:
        for w in a.way:
            way, _, table = w.partition("=")
            rows.append(evaluate(os.path.abspath(a.probe), a.data, s, way, table or None, a.jobs))
    print_table(rows)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
