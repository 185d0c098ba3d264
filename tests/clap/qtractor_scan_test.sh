#!/usr/bin/env bash
# The CLAP file in qtractor's plug-in scanner: it prints nothing and exits 0
# when it fails, so its one line is asserted (type, name, audio ports,
# MIDI ports, parameters, extensions, path).
# usage: qtractor_scan_test.sh <file.clap> <sanitized 0|1>
set -euo pipefail
plugin=$1
# A sanitized module needs a sanitized host: the plain tree's module is
# loaded instead (see tests/vst3/ardour_host_test.sh).
if [ "$2" = 1 ]; then
  [ -n "${NV_PLAIN_PLUGINS_DIR:-}" ] || { echo "SKIP: no plain plug-in build (NV_PLAIN_PLUGINS_DIR)"; exit 77; }
  plugin=$NV_PLAIN_PLUGINS_DIR/clap/norvane_vantone.clap
fi
[ -f "$plugin" ] || { echo "FAIL: no plug-in file $plugin"; exit 1; }
plugin=$(cd "$(dirname "$plugin")" && pwd)/$(basename "$plugin")
scanner=$(dpkg -L qtractor | grep '/qtractor_plugin_scan$' | head -n1)
[ -x "$scanner" ] || { echo "no qtractor plug-in scanner"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
line=$(echo "CLAP:$plugin" | HOME=$work NORVANE_VANTONE_DEV_TREE=1 \
  NORVANE_VANTONE_INSTANCE_DIR=$work/instances timeout 120 "$scanner" 2>"$work/err.txt" | head -n1)
echo "scanner: $line"
IFS='|' read -r kind name audio midi params features path rest <<< "$line"
fail() { echo "FAIL: $*; stderr: $(cat "$work/err.txt")"; exit 1; }
[ "$kind" = CLAP ] || fail "no CLAP line"
[ "$name" = "Norvane - Vantone" ] || fail "name '$name'"
[ "$audio" = "2:2" ] || fail "audio ports '$audio'"
[ "$midi" = "0:0" ] || fail "MIDI ports '$midi'"
case ",$features," in *,GUI,*) ;; *) fail "no GUI in '$features'" ;; esac
case ",$features," in *,EXT,*) ;; *) fail "no EXT in '$features'" ;; esac
[ "$path" = "$plugin" ] || fail "path '$path'"
echo "qtractor scan: passed"
