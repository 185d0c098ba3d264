"""Writes frontend_views.onnx: a graph with frontend_net's names and its
operators (opset 17), with small seeded random weights. Like the trained
graph it reads each band relative to the clip's floor and peak (the smallest
and largest centred 41-frame average over the whole input, by global max
pooling) and then runs the same dilated convolution stack, so the tests can
check that runs over stretches of frames give the posteriors of one run.
frontend_views_range.onnx is the same graph with the same weights reading the
floor and the peak from an input "range" [1, 128, 1] (the 64 floors, then the
64 peaks), as the shipped graph does.

Usage: make_views_graph.py <output folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def write(out, given_range):
    rng = np.random.default_rng(7)
    inits, nodes = [], []

    def const(name, values):
        inits.append(numpy_helper.from_array(np.asarray(values, dtype=np.float32), name))
        return name

    def node(kind, inputs, out_name, **attrs):
        nodes.append(helper.make_node(kind, inputs, [out_name], **attrs))
        return out_name

    box = const("box", np.ones((64, 1, 41)))
    one_box = const("one_box", np.ones((1, 1, 41)))
    total = node("Conv", ["mel", box], "total", group=64, kernel_shape=[41], pads=[20, 20])
    first = node("Slice", ["mel", "zero", "one", "axis1"], "first")
    inits.extend(numpy_helper.from_array(np.array([v], dtype=np.int64), n)
                 for n, v in (("zero", 0), ("one", 1), ("axis1", 1)))
    ones = node("Add", [node("Mul", [first, const("nought", [0.0])], "nought_first"),
                        const("unit", [1.0])], "ones")
    count = node("Conv", [ones, one_box], "count", kernel_shape=[41], pads=[20, 20])
    smooth = node("Div", [total, count], "smooth")
    if given_range:
        inits.extend(numpy_helper.from_array(np.array([v], dtype=np.int64), n)
                     for n, v in (("bands", 64), ("both", 128)))
        floor = node("Slice", ["range", "zero", "bands", "axis1"], "floor")
        top = node("Slice", ["range", "bands", "both", "axis1"], "top")
    else:
        floor = node("Neg", [node("GlobalMaxPool", [node("Neg", [smooth], "neg")], "negmax")],
                     "floor")
        top = node("GlobalMaxPool", [smooth], "top")
    mean = const("mean", rng.normal(-6.0, 1.0, (1, 64, 1)))
    scale = const("scale", rng.uniform(0.2, 0.4, (1, 64, 1)))
    quarter = const("quarter", [0.25])
    views = node("Concat", [
        node("Mul", [node("Sub", ["mel", mean], "centred"), scale], "view0"),
        node("Mul", [node("Sub", ["mel", floor], "above"), quarter], "view1"),
        node("Mul", [node("Sub", ["mel", top], "below"), quarter], "view2")], "views", axis=1)
    x, width = views, 192
    for i, (k, d) in enumerate(((5, 1), (5, 2), (5, 4), (3, 8))):
        w = const(f"w{i}", rng.normal(0.0, 1.0 / np.sqrt(width * k), (12, width, k)))
        b = const(f"b{i}", rng.normal(0.0, 0.1, (12,)))
        pad = d * (k - 1) // 2
        x = node("Relu", [node("Conv", [x, w, b], f"conv{i}", kernel_shape=[k], dilations=[d],
                                pads=[pad, pad])], f"relu{i}")
        width = 12
    w = const("w_out", rng.normal(0.0, 1.0, (6, 12, 1)))
    logits = node("Conv", [x, w], "logits", kernel_shape=[1])
    node("Softmax", [logits], "posteriors", axis=1)
    inputs = [helper.make_tensor_value_info("mel", TensorProto.FLOAT, [1, 64, "T"])]
    if given_range:
        inputs.append(helper.make_tensor_value_info("range", TensorProto.FLOAT, [1, 128, 1]))
        # The box averages are not read: what the floor and the peak alone fed goes.
        needed = {"posteriors"}
        kept = []
        for n in reversed(nodes):
            if any(o in needed for o in n.output):
                kept.append(n)
                needed.update(n.input)
        nodes = kept[::-1]
        inits = [i for i in inits if i.name in needed]
    graph = helper.make_graph(
        nodes, "frontend_views", inputs,
        [helper.make_tensor_value_info("posteriors", TensorProto.FLOAT, [1, 6, "T"])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "frontend_views.onnx"), False)
    write(os.path.join(out, "frontend_views_range.onnx"), True)


if __name__ == "__main__":
    main()
