"""Rewrites an exported frontend_net graph so that its first convolution
reads the 64 mel bands and a channel of ones instead of the 192 channels of
the three mel views.

The views are affine in the mel frame: (mel - mean) * scale, 0.25 * (mel -
floor) and 0.25 * (mel - top), where floor and top are the clip's smallest
and largest 200 ms averages per band. A convolution over them is the same
sum as one over the mel bands, with the three weights of a band folded into
one, plus a channel that is 1 inside the clip and 0 in the padding, whose
weights are the views' offsets through the first layer's weights: constant
for the mean, and a product with floor and top made in the graph on every
run. The padding of the views is zero outside the clip, as the ones
channel's is, so the frames at the clip's ends read the same sums too. The
first layer then multiplies 65 channels instead of 192 (about a third of
the graph's arithmetic), and the views' concatenation of 192 channels goes.

The folded weights are made in double and stored as floats; the outputs
move by rounding only (well inside the parity check's 1e-4).

Then `take_range` makes the floor and the peak an input of the graph,
"range" [1, 128, 1] (the 64 floors, then the 64 peaks), in place of the box
convolutions, the division by the count of frames and the global pooling
that made them on every run. The program computes them once over the whole
input (in double, the same centred 41-frame averages counted inside the
clip), so a run over a stretch of the frames reads the whole input's floor
and peak without frames made for the graph beyond its cuts.

    /usr/bin/python3 -m training.fold_frontend IN.onnx OUT.onnx
    /usr/bin/python3 -m training.fold_frontend --range-only FOLDED.onnx OUT.onnx
"""

import argparse
import sys

import numpy as np


def _attr(node, name):
    import onnx
    for a in node.attribute:
        if a.name == name:
            return onnx.helper.get_attribute_value(a)
    return None


def fold(model):
    """The folded graph of `model`, or a ValueError naming what is not the
    exported frontend graph's form."""
    import onnx
    from onnx import helper, numpy_helper

    g = model.graph
    inits = {i.name: numpy_helper.to_array(i).astype(np.float64) for i in g.initializer}
    nodes = list(g.node)
    by_output = {o: n for n in nodes for o in n.output}
    mel = g.input[0].name

    concat = [n for n in nodes if n.op_type == "Concat" and len(n.input) == 3]
    if len(concat) != 1:
        raise ValueError("no concatenation of three views")
    concat = concat[0]
    first = [n for n in nodes if n.op_type == "Conv" and list(n.input)[:1] == [concat.output[0]]]
    if len(first) != 1 or len(first[0].input) != 3:
        raise ValueError("no first convolution over the views")
    first = first[0]
    w = inits[first.input[1]]  # [out, 192, k]
    bias_name = first.input[2]
    if w.ndim != 3 or w.shape[1] != 192 or (_attr(first, "group") or 1) != 1:
        raise ValueError("the first convolution is not over 192 channels")
    if any(d != 1 for d in (_attr(first, "dilations") or [1])):
        raise ValueError("the first convolution is dilated")
    out_channels, _, kernel = w.shape

    def view(name):
        # Mul(Sub(mel, offset), scale): the offset's name and the scale.
        mul = by_output[name]
        if mul.op_type != "Mul":
            raise ValueError("a view is not a product")
        sub = by_output.get(mul.input[0])
        scale_name = mul.input[1]
        if sub is None or sub.op_type != "Sub" or sub.input[0] != mel:
            raise ValueError("a view is not a difference from the mel frames")
        if scale_name in inits:
            scale = inits[scale_name].reshape(-1)
        else:
            const = by_output[scale_name]
            scale = numpy_helper.to_array(_attr(const, "value")).astype(np.float64).reshape(-1)
        return sub.input[1], np.broadcast_to(scale, (64,))

    (mean_name, s0), (floor_name, s1), (top_name, s2) = (view(v) for v in concat.input)
    if mean_name not in inits or floor_name in inits or top_name in inits:
        raise ValueError("the views' offsets are not a constant, the floor and the top")
    mean = inits[mean_name].reshape(64)

    w0, w1, w2 = w[:, 0:64], w[:, 64:128], w[:, 128:192]
    # The mel bands' folded weights, [out, 64, k].
    w_mel = w0 * s0[None, :, None] + w1 * s1[None, :, None] + w2 * s2[None, :, None]
    # The ones channel's weight at (o, k): constant part, and the rows that
    # multiply floor and top, [out * k, 128].
    const = -np.einsum("ojk,j->ok", w0, mean * s0).reshape(-1, 1)
    rows = np.concatenate([-(w1 * s1[None, :, None]).transpose(0, 2, 1).reshape(-1, 64),
                           -(w2 * s2[None, :, None]).transpose(0, 2, 1).reshape(-1, 64)], axis=1)

    def f32(name, a):
        return numpy_helper.from_array(np.ascontiguousarray(a, dtype=np.float32), name)

    ones = [n for n in nodes if n.op_type == "ConstantOfShape"]
    if len(ones) != 1:
        raise ValueError("no channel of ones")
    ones_name = ones[0].output[0]

    p = "/fold/"
    new_inits = [
        f32(p + "w_mel", w_mel), f32(p + "w_const", const), f32(p + "w_rows", rows),
        numpy_helper.from_array(np.array([128, 1], dtype=np.int64), p + "range_shape"),
        numpy_helper.from_array(np.array([out_channels, 1, kernel], dtype=np.int64),
                                p + "ones_shape"),
    ]
    made = [
        helper.make_node("Concat", [floor_name, top_name], [p + "range"], axis=1),
        helper.make_node("Reshape", [p + "range", p + "range_shape"], [p + "range_column"]),
        helper.make_node("MatMul", [p + "w_rows", p + "range_column"], [p + "w_range"]),
        helper.make_node("Add", [p + "w_range", p + "w_const"], [p + "w_ones_flat"]),
        helper.make_node("Reshape", [p + "w_ones_flat", p + "ones_shape"], [p + "w_ones"]),
        helper.make_node("Concat", [p + "w_mel", p + "w_ones"], [p + "weights"], axis=1),
        helper.make_node("Concat", [mel, ones_name], [p + "input"], axis=1),
        helper.make_node("Conv", [p + "input", p + "weights", bias_name], list(first.output),
                         name=first.name, kernel_shape=[kernel], pads=list(_attr(first, "pads")),
                         strides=[1], dilations=[1], group=1),
    ]

    # The views and the old first layer go; everything they alone fed goes
    # with them.
    dropped = {id(concat), id(first)}
    for v in concat.input:
        mul = by_output[v]
        dropped.add(id(mul))
        dropped.add(id(by_output[mul.input[0]]))
    kept = [n for n in nodes if id(n) not in dropped]
    at = next(i for i, n in enumerate(kept) if n is kept[-1] or first.output[0] in n.input)
    graph_nodes = kept[:at] + made + kept[at:]
    used = {i for n in graph_nodes for i in n.input}
    initializers = [i for i in g.initializer if i.name in used and i.name != first.input[1]]
    initializers += new_inits
    # Constants no node reads any more.
    graph_nodes = [n for n in graph_nodes
                   if n.op_type != "Constant" or any(o in used for o in n.output)]

    graph = helper.make_graph(graph_nodes, g.name, list(g.input), list(g.output), initializers)
    out = helper.make_model(graph, opset_imports=list(model.opset_import),
                            producer_name="training.fold_frontend")
    out.ir_version = model.ir_version
    onnx.checker.check_model(out)
    return out


def take_range(model):
    """The folded graph `model` with its floor and peak read from an input
    "range" [1, 128, 1]; a ValueError naming what is not the folded graph's
    form."""
    import onnx
    from onnx import TensorProto, helper

    g = model.graph
    nodes = list(g.node)
    by_output = {o: n for n in nodes for o in n.output}
    made = [n for n in nodes if n.op_type == "Concat" and list(n.output) == ["/fold/range"]]
    if len(made) != 1:
        raise ValueError("no floor and peak joined for the folded first layer")
    made = made[0]
    pools = 0
    for name in made.input:
        n = by_output.get(name)
        while n is not None and n.op_type == "Neg":
            n = by_output.get(n.input[0])
        if n is None or n.op_type != "GlobalMaxPool":
            raise ValueError("the floor or the peak is not a global pooling")
        pools += 1
    if pools != 2 or any(i.name == "range" for i in g.input):
        raise ValueError("the graph already reads its range")
    readers = [n for n in nodes if "/fold/range" in n.input]
    for n in readers:
        n.input[:] = ["range" if i == "/fold/range" else i for i in n.input]

    # Keep only what the outputs still need.
    needed = {o.name for o in g.output}
    kept = []
    for n in reversed([n for n in nodes if n is not made]):
        if any(o in needed for o in n.output):
            kept.append(n)
            needed.update(n.input)
    kept.reverse()
    initializers = [i for i in g.initializer if i.name in needed]
    inputs = list(g.input) + [helper.make_tensor_value_info("range", TensorProto.FLOAT,
                                                            [1, 128, 1])]
    graph = helper.make_graph(kept, g.name, inputs, list(g.output), initializers)
    out = helper.make_model(graph, opset_imports=list(model.opset_import),
                            producer_name=model.producer_name or "training.fold_frontend")
    out.ir_version = model.ir_version
    onnx.checker.check_model(out)
    return out


def main(argv=None):
    import onnx
    p = argparse.ArgumentParser(prog="python3 -m training.fold_frontend")
    p.add_argument("--range-only", action="store_true",
                   help="the source is folded already: only make the range an input")
    p.add_argument("source")
    p.add_argument("target")
    a = p.parse_args(argv)
    try:
        source = onnx.load(a.source)
        folded = take_range(source if a.range_only else fold(source))
    except ValueError as e:
        print(f"{a.source}: {e}", file=sys.stderr)
        return 1
    onnx.save(folded, a.target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
