#!/usr/bin/env bash
# The VST3 bundle in Ardour 7: its scanner must list our class (it exits 0
# even when it fails, so its output and its cache file are judged), and a
# session made by its Lua tool on the dummy back end must take the plug-in on
# a track and export through it audio equal to the same session without it
# (no project is bound, so the plug-in passes its input through).
#
# usage: ardour_host_test.sh <bundle.vst3> <sanitized 0|1> <ardour_session.lua>
set -euo pipefail
bundle=$1
maker=$3
# A module built with sanitizers cannot run inside a host built without them
# (and Ardour's session tool locks all its memory, which never ends under
# AddressSanitizer's shadow memory): a sanitized tree loads the modules of
# the plain tree that scripts/test.sh builds and names in NV_PLAIN_PLUGINS_DIR.
if [ "$2" = 1 ]; then
  [ -n "${NV_PLAIN_PLUGINS_DIR:-}" ] || { echo "SKIP: no plain plug-in build (NV_PLAIN_PLUGINS_DIR)"; exit 77; }
  bundle=$NV_PLAIN_PLUGINS_DIR/norvane_vantone.vst3
fi
[ -d "$bundle" ] || { echo "FAIL: no bundle $bundle"; exit 1; }
scanner=$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n1)
[ -x "$scanner" ] || { echo "no Ardour VST3 scanner"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vst3"
# A copy dated a minute back: Ardour trusts the scanner's cache only when the
# cache is newer than the module, to the second, and a module built the
# moment before would tie with it.
cp -r "$bundle" "$work/home/.vst3/norvane_vantone.vst3"
find "$work/home/.vst3" -type f -exec touch -d '1 minute ago' {} +
export HOME=$work/home NORVANE_VANTONE_DEV_TREE=1 NORVANE_VANTONE_INSTANCE_DIR=$work/instances
export NORVANE_VANTONE_ARA_TRACE=$work/trace.txt

fail() { echo "FAIL: $*"; exit 1; }

# 1. The scanner, on the path where Ardour's own plug-in search finds the
# bundle: Ardour's tools read only the scanner's cache of that path.
LD_LIBRARY_PATH=$(dirname "$scanner") timeout 120 "$scanner" -f -v "$HOME/.vst3/norvane_vantone.vst3" > "$work/scan.txt" 2>&1 ||
  fail "scanner failed: $(cat "$work/scan.txt")"
grep -q "Found Plugin: Norvane - Vantone" "$work/scan.txt" || fail "scanner did not list the class: $(cat "$work/scan.txt")"
cache=$(find "$HOME/.cache" -name '*.v3i' | head -n1)
[ -n "$cache" ] || fail "no scanner cache file"
for want in 'uid="55545450454E01009A1B7C3D2E4F6A5B"' 'name="Norvane - Vantone"' 'vendor="Umberlight"' \
            'category="Fx|Pitch Shift"' 'n_inputs="2"' 'n_outputs="2"'; do
  grep -qF "$want" "$cache" || fail "cache file lacks $want: $(cat "$cache")"
done
echo "scanner: listed"

# 2. Two sessions, with and without the plug-in, exported.
make_session() {  # dir with_plugin
  timeout 300 ardour7-lua "$maker" "$1" nv "$2" < /dev/null > "$1.log" 2>&1 || fail "ardour7-lua failed: $(cat "$1.log")"
  for step in "session created" "session saved"; do
    grep -q "$step" "$1.log" || fail "no '$step': $(cat "$1.log")"
  done
  if [ "$2" = 1 ]; then grep -q "plug-in added: Norvane - Vantone" "$1.log" || fail "plug-in not added: $(cat "$1.log")"; fi
  # A session range of two seconds (the tool's Lua has no way to set one).
  sed -i 's|<Locations/>|<Locations><Location id="900001" name="session" start="a0" end="a564480000" flags="IsSessionRange" locked="0" timestamp="1" cue="0"/></Locations>|' "$1/nv.ardour"
  timeout 300 ardour7-export -b float -o "$1.wav" "$1" nv < /dev/null > "$1.export.log" 2>&1 || fail "export failed: $(cat "$1.export.log")"
  grep -q "Done" "$1.export.log" || fail "export did not finish: $(cat "$1.export.log")"
}
make_session "$work/plain" 0
make_session "$work/through" 1
grep -q "setupProcessing" "$work/trace.txt" || fail "the plug-in never set up processing during the export"

python3 - "$work/plain.wav" "$work/through.wav" <<'PY'
import struct, sys
def samples(path):
    data = open(path, 'rb').read()
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'fmt ': fmt = struct.unpack('<HHIIHH', data[pos + 8:pos + 24])
        if tag == b'data': body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    assert fmt and fmt[0] == 3 and fmt[5] == 32 and body is not None, f"{path}: not 32-bit float"
    return struct.unpack(f'<{len(body) // 4}f', body)
a, b = samples(sys.argv[1]), samples(sys.argv[2])
assert len(a) == len(b) == 96000 * 2, f"lengths {len(a)} {len(b)}"
peak = max(abs(x) for x in a)
assert peak > 0.05, f"reference export is silent ({peak})"
diff = max(abs(x - y) for x, y in zip(a, b))
assert diff <= 1e-6, f"export through the plug-in differs by {diff}"
print(f"export: {len(a) // 2} frames, peak {peak:.4f}, largest difference {diff}")
PY
echo "ardour host: passed"
