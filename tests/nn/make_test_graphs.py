"""Writes the tiny ONNX graphs the network tests run (opset 17).

Each graph has the names, shapes and element types of a real network, and
outputs that encode their input positions so the tests can check layout,
chunking and joins exactly. Broken variants miss an output, have the wrong
rank or element type, or return too few frames.

Usage: make_test_graphs.py <output folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BIG = 1 << 40


class Graph:
    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0

    def const(self, values, dtype=np.int64):
        self.count += 1
        name = f"c{self.count}"
        self.inits.append(numpy_helper.from_array(np.array(values, dtype=dtype), name))
        return name

    def op(self, kind, inputs, out=None, **attrs):
        self.count += 1
        out = out or f"t{self.count}"
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def slice(self, x, start, end, axis, step=1, out=None):
        return self.op("Slice", [x, self.const([start]), self.const([end]), self.const([axis]),
                                 self.const([step])], out)

    def save(self, path, inputs, outputs):
        graph = helper.make_graph(self.nodes, "test", inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, path)


def f32(name, shape, dtype=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, dtype, shape)


def boundary(out, kind="good"):
    g = Graph()
    w = g.const(np.arange(1, 36, dtype=np.float32).reshape(1, 35, 1), np.float32)
    s = g.op("ReduceSum", [g.op("Mul", ["features", w]), g.const([1])], keepdims=1)
    if kind == "good":
        g.op("Identity", [s], "logits")
        o = f32("logits", [1, 1, "T"])
    elif kind == "rank2":
        g.op("Squeeze", [s, g.const([1])], "logits")
        o = f32("logits", [1, "T"])
    elif kind == "int":
        g.op("Cast", [s], "logits", to=TensorProto.INT64)
        o = f32("logits", [1, 1, "T"], TensorProto.INT64)
    g.save(out, [f32("features", [1, 35, "T"])], [o])


def frontend(out, kind="good"):
    g = Graph()
    name = "probs" if kind == "missing" else "posteriors"
    s = g.slice("mel", 0, 6, 1)
    if kind == "short":
        g.slice(s, 0, -1, 2, out=name)
    else:
        g.op("Identity", [s], name)
    g.save(out, [f32("mel", [1, 64, "T"])], [f32(name, [1, 6, "T"])])


def boundary_v(out, version, kind="good"):
    g = Graph()
    outs = []
    g.slice("seq", 0, 1, 1, out="heat")
    outs.append(f32("heat", [1, 1, "T"]))
    if kind != "missing":
        g.op("Add", [g.slice("mel", 63, 64, 1), g.slice("post", 5, 6, 1)], "offset")
        outs.append(f32("offset", [1, 1, "T"]))
        if version == 4:
            g.slice("seq", 34, 35, 1, out="off_heat")
            g.slice("post", 0, 1, 1, out="presence")
            outs += [f32("off_heat", [1, 1, "T"]), f32("presence", [1, 1, "T"])]
    g.save(out, [f32("seq", [1, 35, "T"]), f32("mel", [1, 64, "T"]), f32("post", [1, 6, "T"])],
           outs)


def swiftf0(out, kind="good"):
    # pitch[j] = audio[256 j] as 64-bit floats; confidence = (fmax - fmin) / 2046.875
    # (1 when the wrapper passes the right range) for every frame.
    g = Graph()
    frames = g.slice("audio", 0, BIG, 1, 256)
    if kind == "int":
        g.op("Cast", [frames], "pitch", to=TensorProto.INT64)
        pitch = f32("pitch", [1, "F"], TensorProto.INT64)
    elif kind == "rank1":
        g.op("Cast", [g.op("Squeeze", [frames, g.const([0])])], "pitch", to=TensorProto.DOUBLE)
        pitch = f32("pitch", ["F"], TensorProto.DOUBLE)
    else:
        g.op("Cast", [frames], "pitch", to=TensorProto.DOUBLE)
        pitch = f32("pitch", [1, "F"], TensorProto.DOUBLE)
    span = g.op("Div", [g.op("Sub", ["fmax", "fmin"]), g.const(2046.875, np.float32)])
    ones = g.op("Add", [g.op("Mul", [frames, g.const(0.0, np.float32)]), g.const(1.0, np.float32)])
    conf = g.op("Mul", [ones, span])
    if kind == "short":
        g.slice(conf, 0, -1, 1, out="confidence")
    else:
        g.op("Identity", [conf], "confidence")
    outs = [pitch]
    if kind != "missing":
        outs.append(f32("confidence", [1, "F"]))
    g.save(out, [f32("audio", [1, "L"]), f32("fmin", []), f32("fmax", [])], outs)


def fcpe(out, kind="good"):
    # salience[f, b] = audio[432 + 160 f] + b: each row names the sample its frame starts at.
    g = Graph()
    step = 320 if kind == "short" else 160
    start = BIG if kind == "empty" else 432
    frames = g.slice("audio", start, BIG, 1, step)
    column = g.op("Unsqueeze", [frames, g.const([2])])
    bins = g.const(np.arange(360, dtype=np.float32).reshape(1, 1, 360), np.float32)
    g.op("Add", [column, bins], "salience")
    g.save(out, [f32("audio", [1, "L"])], [f32("salience", [1, "F", 360])])


def beat_this(out, kind="good"):
    # beat[t] = spect[t, 0], downbeat[t] = spect[t, 127]
    g = Graph()
    beat = g.op("Squeeze", [g.slice("spect", 0, 1, 2), g.const([2])])
    if kind == "short":
        g.slice(beat, 0, 1000, 1, out="beat")
    else:
        g.op("Identity", [beat], "beat")
    outs = [f32("beat", [1, "T"])]
    if kind != "missing":
        g.op("Squeeze", [g.slice("spect", 127, 128, 2), g.const([2])], "downbeat")
        outs.append(f32("downbeat", [1, "T"]))
    g.save(out, [f32("spect", [1, 1500, 128])], outs)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    boundary(p("boundary_net.onnx"))
    boundary(p("boundary_net_rank2.onnx"), "rank2")
    boundary(p("boundary_net_int.onnx"), "int")
    frontend(p("frontend_net.onnx"))
    frontend(p("frontend_net_missing.onnx"), "missing")
    frontend(p("frontend_net_short.onnx"), "short")
    boundary_v(p("boundary_net_v3.onnx"), 3)
    boundary_v(p("boundary_net_v3_missing.onnx"), 3, "missing")
    boundary_v(p("boundary_net_v4.onnx"), 4)
    swiftf0(p("swiftf0.onnx"))
    swiftf0(p("swiftf0_int.onnx"), "int")
    swiftf0(p("swiftf0_rank1.onnx"), "rank1")
    swiftf0(p("swiftf0_short.onnx"), "short")
    swiftf0(p("swiftf0_missing.onnx"), "missing")
    fcpe(p("fcpe.onnx"))
    fcpe(p("fcpe_short.onnx"), "short")
    fcpe(p("fcpe_empty.onnx"), "empty")
    beat_this(p("beat_this.onnx"))
    beat_this(p("beat_this_missing.onnx"), "missing")
    beat_this(p("beat_this_short.onnx"), "short")
    with open(p("not_a_model.onnx"), "wb") as f:
        f.write(b"this is not an onnx graph")
    with open(p("stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
