#!/usr/bin/python3
"""An independent reader and writer of Scala tuning files for the scale tests.

  scala_judge.py read-scl FILE      -> {"description": ..., "cents": [...]}
  scala_judge.py read-kbm FILE      -> {"size": n, "reference_note": k, "a4_hz": ...}
  scala_judge.py write-scl FILE     writes a scale of ratios and cents, CRLF lines
  scala_judge.py write-kbm FILE     writes a mapping with C4 at 261.625565 Hz

Ratios are read exactly with fractions; a pitch holding a dot is cents.
"""
import json
import math
import sys
from fractions import Fraction


def lines_of(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    return [line.rstrip("\r") for line in text.split("\n")]


def values(lines):
    """The lines that are not comments."""
    return [line for line in lines if not line.lstrip().startswith("!")]


def pitch_cents(token):
    if "." in token:
        return float(token)
    ratio = Fraction(token)
    return 1200.0 * math.log2(ratio)


def read_scl(path):
    rest = values(lines_of(path))
    description = rest[0].strip()
    count = int(rest[1].split()[0])
    pitches = [pitch_cents(line.split()[0]) for line in rest[2:] if line.strip()][:count]
    return {"description": description, "count": count, "cents": pitches}


def read_kbm(path):
    rest = [line.split()[0] for line in values(lines_of(path)) if line.strip()]
    size, first, last, middle, ref_note = (int(v) for v in rest[:5])
    ref_hz = float(rest[5])
    octave = int(rest[6])
    mapping = rest[7:7 + size]
    a4 = ref_hz * 2.0 ** ((69 - ref_note) / 12.0)
    return {"size": size, "first": first, "last": last, "middle": middle,
            "reference_note": ref_note, "reference_hz": ref_hz, "octave_degree": octave,
            "mapping": mapping, "a4_hz": a4}


def write_scl(path):
    lines = ["! judge.scl", "!", "Judge ratios", " 4", "!", "100.0", "5/4", " 3/2 ! fifth",
             "2/1"]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def write_kbm(path):
    lines = ["! judge.kbm", "12", "0", "127", "62", "60", "261.625565", "12"]
    lines += [str(i) for i in range(12)]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    what, path = sys.argv[1], sys.argv[2]
    if what == "read-scl":
        print(json.dumps(read_scl(path)))
    elif what == "read-kbm":
        print(json.dumps(read_kbm(path)))
    elif what == "write-scl":
        write_scl(path)
    elif what == "write-kbm":
        write_kbm(path)
    else:
        sys.exit("unknown request " + what)


if __name__ == "__main__":
    main()
