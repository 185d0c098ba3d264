"""models/MANIFEST.json: one entry per shipped artefact with its SHA-256
and its provenance (generator version, seeds, data, training settings,
held-out figures).

    python3 -m training.manifest add --file models/boundary_trees.nvte --kind tree_table \
        --provenance provenance.json
"""

import argparse
import hashlib
import json
import os
import sys

MANIFEST = os.path.join(os.path.dirname(__file__), "..", "models", "MANIFEST.json")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def load(path=MANIFEST):
    if not os.path.exists(path):
        return {"artefacts": []}
    with open(path) as f:
        return json.load(f)


def add(file, kind, provenance, path=MANIFEST):
    m = load(path)
    name = os.path.basename(file)
    entry = {"file": name, "sha256": sha256(file), "kind": kind, "provenance": provenance}
    m["artefacts"] = [a for a in m["artefacts"] if a["file"] != name] + [entry]
    m["artefacts"].sort(key=lambda a: a["file"])
    with open(path, "w") as f:
        json.dump(m, f, indent=1)
        f.write("\n")
    return entry


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.manifest")
    p.add_argument("step", choices=("add",))
    p.add_argument("--file", required=True)
    p.add_argument("--kind", required=True, choices=("tree_table", "onnx_graph", "chord_model"))
    p.add_argument("--provenance", required=True, help="JSON file of the artefact's provenance")
    a = p.parse_args(argv)
    with open(a.provenance) as f:
        prov = json.load(f)
    print(json.dumps(add(a.file, a.kind, prov)["sha256"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
