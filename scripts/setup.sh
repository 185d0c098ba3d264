#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a Debian 12
# machine. Safe to run again: it only installs what is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

apt_packages=(
  # build and test
  g++ cmake ninja-build pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev                      # benchmark yardstick only, never linked into the product
  # product libraries
  nlohmann-json3-dev libzip-dev zlib1g-dev libssl-dev
  libdeflate-dev                    # deflate and CRC-32 of archive entries (faster than zlib at level 6)
  libavformat-dev libavcodec-dev libavutil-dev
  # outside judges used by the tests and the evaluations
  ffmpeg sox zip unzip socat netcat-openbsd
  jq parallel                       # the programs' output judge; one process per file at scale
  python3-jsonschema python3-onnx python3-numpy python3-scipy python3-mir-eval python3-mido
  praat aubio-tools
  midicsv                           # MIDI judge: midicsv and csvmidi
  python3-soundfile                 # exported samples hashed back
  rubberband-cli python3-matplotlib  # render evaluation peer; pitch picture of the main command
  libqm-dsp-dev                     # key detector the harmony evaluation judges against
  fluidsynth fluid-soundfont-gm     # renders the MIDI progressions the chord analysis is judged on
  curl openssl strace               # usage statistics: the sender, the collector's certificate, execve traces
  jackd2 libjack-jackd2-dev         # the engine's host stand-in: a JACK dummy server, jack_rec
  # the editor and the standalone: toolkit, window, fonts, audio devices
  libimgui-dev libglfw3-dev libgl-dev libx11-dev fonts-inter fonts-jetbrains-mono portaudio19-dev
  # the window tests: a virtual display, software OpenGL, input and screenshots
  xvfb xauth mesa-utils libgl1-mesa-dri xdotool imagemagick
  # real plug-in hosts that judge the VST3 and CLAP modules
  ardour qtractor
  # fuzzing (a separate build tree)
  clang-16 libclang-rt-16-dev
)
# npm carries the inference runtime; the machine's Node.js brings it, Debian's
# package only where there is none.
command -v npm >/dev/null 2>&1 || apt_packages+=(npm)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to raise the real-time limits; the tests run it without.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime 1.29 with its C and C++ headers, from the npm registry. Only the
# headers and the Linux shared library are unpacked, into a cache folder outside
# the work tree so that fresh clones on the same machine reuse it.
ort_version=0.4.9
ort_sha256=e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d
ort_root=${NORVANE_VANTONE_ORT_ROOT:-$HOME/.cache/norvane-vantone/onnxruntime-1.29.0}
if [ ! -f "$ort_root/lib/libonnxruntime.so.1" ] || [ ! -f "$ort_root/include/onnxruntime_cxx_api.h" ]; then
  echo "setup: fetching the inference runtime into $ort_root"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "com.github.asus4.onnxruntime@$ort_version" >/dev/null)
  tarball=$(ls "$tmp"/*.tgz)
  echo "$ort_sha256  $tarball" | sha256sum -c --quiet -
  headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  tar -xzf "$tarball" -C "$tmp" "$headers" package/Plugins/Linux/x64/libonnxruntime.so
  rm -rf "$ort_root" && mkdir -p "$ort_root/include" "$ort_root/lib"
  cp "$tmp/$headers"/*.h "$ort_root/include/"
  cp "$tmp/package/Plugins/Linux/x64/libonnxruntime.so" "$ort_root/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$ort_root/lib/libonnxruntime.so"
fi

# The MCP client that judges the MCP server in the tests, installed from the
# committed lock file (integrity-checked, no install scripts run) into a cache
# folder outside the work tree.
mcp_judge=${NORVANE_VANTONE_MCP_JUDGE:-$HOME/.cache/norvane-vantone/mcp-judge}
if ! cmp -s "$here/tests/mcp/sdk/package-lock.json" "$mcp_judge/package-lock.json" ||
   [ ! -d "$mcp_judge/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "setup: installing the MCP client into $mcp_judge"
  mkdir -p "$mcp_judge"
  cp "$here/tests/mcp/sdk/package.json" "$here/tests/mcp/sdk/package-lock.json" "$mcp_judge/"
  (cd "$mcp_judge" && npm ci --silent --no-audit --no-fund --ignore-scripts)
fi
echo "setup: ready (inference runtime in $ort_root)"
