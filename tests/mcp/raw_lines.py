"""Raw lines for norvane-vantone-mcp, as no MCP client would write them: text
that is not JSON, bytes that are not UTF-8, notifications, batches, values that
are not requests and a line
of 8 MiB. Each answer (or its absence) is checked, and the server must keep
serving to the end of its input.

usage: python3 raw_lines.py <norvane-vantone-mcp>
"""
import json
import subprocess
import sys

server = sys.argv[1]

lines = [
    (b"hello", {"error": {"code": -32700, "message": "expected value at line 1 column 1"}, "id": None}),
    (b'{"jsonrpc":"2.0","method":"notifications/initialized"}', None),
    (b'{"jsonrpc":"2.0","id":1,"method":"notifications/cancelled"}', None),
    (b'\xff\xfe{"id":2,"method":"ping"}', {"error": {"code": -32700, "message": "line is not valid UTF-8"}, "id": None}),
    (b'[{"jsonrpc":"2.0","id":3,"method":"ping"}]', {"error": {"code": -32600, "message": "Invalid Request"}, "id": None}),
    (b'[]', {"error": {"code": -32600, "message": "Invalid Request"}, "id": None}),
    (b'7', {"error": {"code": -32600, "message": "Invalid Request"}, "id": None}),
    (b'"ping"', {"error": {"code": -32600, "message": "Invalid Request"}, "id": None}),
    (b'{"jsonrpc":"2.0","id":3}', {"error": {"code": -32600, "message": 'Invalid Request: "method" must be a text'}, "id": 3}),
    (b'{"jsonrpc":"2.0","id":null,"method":"ping"}', {"id": None, "result": {}}),
    (b'{"jsonrpc":"2.0","id":4,"method":"ping"}\r', {"id": 4, "result": {}}),
    (b'{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"view_scroll","arguments":{"samples":' +
     b' ' * (8 << 20) + b'1}}}', "tool-ok"),
    (b"x" * (8 << 20), {"error": {"code": -32700, "message": "expected value at line 1 column 1"}, "id": None}),
    (b'{"jsonrpc":"2.0","id":6,"method":"ping"}', {"id": 6, "result": {}}),
]

stdin = b"".join(line + b"\n" for line, _ in lines)
done = subprocess.run([server], input=stdin, capture_output=True, timeout=120)
failures = []
if done.returncode != 0:
    failures.append(f"exit status {done.returncode}")
answers = done.stdout.split(b"\n")
if answers[-1] != b"":
    failures.append("the last answer has no line feed")
answers = [json.loads(a) for a in answers[:-1]]
expected = [want for _, want in lines if want is not None]
if len(answers) != len(expected):
    failures.append(f"{len(answers)} answers for {len(expected)} answered lines: {answers}")
for got, want in zip(answers, expected):
    if got.get("jsonrpc") != "2.0":
        failures.append(f"no jsonrpc 2.0 in {got}")
    if want == "tool-ok":
        if got.get("result", {}).get("isError") is not False:
            failures.append(f"an 8 MiB request line failed: {str(got)[:200]}")
        continue
    got = {k: v for k, v in got.items() if k != "jsonrpc"}
    if got != want:
        failures.append(f"{got} != {want}")
if done.stderr:
    failures.append(f"standard error: {done.stderr[:200]!r}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"raw lines: {len(lines)} lines, {len(answers)} answers")
