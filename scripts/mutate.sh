#!/usr/bin/env bash
# A small mutation probe: applies one textual change at a time to a source
# file, rebuilds only the test programs that cover that file's folder, runs
# them and restores the file, then prints which mutants the tests caught.
#
#   scripts/mutate.sh [mutant list]          (default scripts/mutants.list)
#   scripts/mutate.sh --generate FILE [FIRST[-LAST]]
#
# A mutant list holds one mutant per line (blank lines and lines starting with
# '#' are skipped):
#
#   src/analysis/harmony/keys.cpp:213: best_score <= score => best_score < score  # later key wins ties
#
# The text before " => " must appear exactly once on the named line; it is
# replaced by the text after it (up to "  #", which starts a note). A note
# beginning with "equivalent:" marks a mutant that cannot change behaviour;
# the table shows it apart and it does not count. --generate prints candidate
# lines for the relational and additive operators of FILE (optionally only
# lines FIRST..LAST), to pick from.
#
# The probe builds in a tree of its own (NV_MUTATE_BUILD, default
# build/mutate: Release at -O1, no sanitizers, ccache), NV_MUTATE_JOBS jobs
# (default 6). NV_MUTATE_TARGETS (space-separated) replaces the test programs
# chosen by folder; NV_MUTATE_TIMEOUT bounds one test run in seconds (300; a
# run that times out counts as caught). The mutated file is restored after
# every mutant and on any exit, interruption included.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

generate() {
  local file=$1 range=${2:-} first=1 last=999999
  if [ -n "$range" ]; then
    first=${range%-*}
    last=${range#*-}
  fi
  /usr/bin/python3 - "$file" "$first" "$last" <<'PY'
import re, sys
path, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
swaps = [(" <= ", " < "), (" >= ", " > "), (" < ", " <= "), (" > ", " >= "),
         (" + ", " - "), (" - ", " + ")]
for number, line in enumerate(open(path, encoding="utf-8"), 1):
    if number < first or number > last:
        continue
    code = line.split("//", 1)[0]
    if code.lstrip().startswith(("#", "*")):
        continue
    for old, new in swaps:
        for m in re.finditer(re.escape(old), code):
            # Widen the text until it is unique on the line.
            lo, hi = m.start(), m.end()
            while code.count(code[lo:hi]) > 1 and (lo > 0 or hi < len(code)):
                lo, hi = max(lo - 1, 0), min(hi + 1, len(code))
            text = code[lo:hi].strip()
            if not text or code.count(text) != 1:
                continue
            mutated = text.replace(old.strip(), new.strip(), 1) if old.strip() in text else text
            if mutated != text:
                print(f"{path}:{number}: {text} => {mutated}")
PY
}

if [ "${1:-}" = "--generate" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 --generate FILE [FIRST[-LAST]]" >&2; exit 2; }
  generate "$2" "${3:-}"
  exit 0
fi

list=${1:-scripts/mutants.list}
[ -f "$list" ] || { echo "mutate: no mutant list $list" >&2; exit 2; }
build=${NV_MUTATE_BUILD:-build/mutate}
jobs=${NV_MUTATE_JOBS:-6}
limit=${NV_MUTATE_TIMEOUT:-300}

# The test programs that cover a source folder.
targets_for() {
  if [ -n "${NV_MUTATE_TARGETS:-}" ]; then
    echo "$NV_MUTATE_TARGETS"
    return
  fi
  case "$1" in
    src/analysis/notes/boundary/*) echo "analysis_boundary_tests analysis_notes_tests" ;;
    src/analysis/notes/*) echo analysis_notes_tests ;;
    src/analysis/sibilants/*) echo "analysis_sibilants_tests analysis_notes_tests" ;;
    src/analysis/harmony/*) echo analysis_harmony_tests ;;
    src/analysis/pitch/*) echo analysis_pitch_tests ;;
    src/render/common/*) echo "render_common_tests render_driver_tests" ;;
    src/render/psola/*) echo render_psola_tests ;;
    src/render/resample/*) echo render_resample_tests ;;
    src/analysis/tempo/*) echo "analysis_tempo_tests analysis_beats_tests analysis_rhythm_tests" ;;
    src/render/driver/*) echo "render_driver_tests render_repair_tests" ;;
    src/render/harmonic/*) echo "render_harmonic_tests render_harmonic_engine_tests" ;;
    src/render/shaping/*) echo render_shaping_tests ;;
    src/render/partials/*) echo render_partials_tests ;;
    src/commands/families/scale/*) echo commands_scale_tests ;;
    src/cli/*) echo cli_tests ;;
    src/commands/server/*) echo commands_server_tests ;;
    *) echo "mutate: no test programs known for $1 (set NV_MUTATE_TARGETS)" >&2; return 1 ;;
  esac
}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_TESTS=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
fi

work="$build/mutate-work"
mkdir -p "$work"
saved=""     # the file currently mutated
restore() {
  if [ -n "$saved" ] && [ -f "$work/original" ]; then
    # A plain copy gives the file a new time, so the next build recompiles it.
    cp "$work/original" "$saved"
    saved=""
  fi
}
trap restore EXIT
trap 'restore; exit 130' INT TERM

# Runs the test programs; prints the failed tests ("-" for none). Returns 1
# when a program failed or timed out.
run_tests() {
  local failed="" status=0 target program
  for target in "$@"; do
    program=$(find "$build/tests" -name "$target" -type f -perm -u+x | head -n 1)
    [ -n "$program" ] || { echo "mutate: $target was not built" >&2; return 2; }
    if ! (cd "$(dirname "$program")" && timeout "$limit" "./$target" --gtest_brief=1) \
      >"$work/test.log" 2>&1; then
      status=1
      local names
      names=$(grep -o '^\[  FAILED  \] [A-Za-z0-9_/.]*' "$work/test.log" | awk '{print $4}' |
        sort -u | head -n 3 | paste -sd, -)
      failed="${failed:+$failed,}${names:-$target (crash or timeout)}"
    fi
  done
  echo "${failed:--}"
  return "$status"
}

# Parse every line first, so a malformed list fails before any build.
declare -a files lines froms tos notes
while IFS= read -r raw || [ -n "$raw" ]; do
  case "$raw" in '' | '#'*) continue ;; esac
  body=${raw%%  #*}
  note=""
  [ "$body" != "$raw" ] && note=${raw#*  # }
  file=${body%%:*}
  rest=${body#*:}
  line=${rest%%:*}
  change=${rest#*: }
  from=${change%% => *}
  to=${change#* => }
  if [ ! -f "$file" ] || ! [[ "$line" =~ ^[0-9]+$ ]] || [ "$from" = "$change" ]; then
    echo "mutate: cannot read the line: $raw" >&2
    exit 2
  fi
  files+=("$file") lines+=("$line") froms+=("$from") tos+=("$to") notes+=("$note")
done <"$list"

all_targets=$(for f in "${files[@]}"; do targets_for "$f"; done | tr ' ' '\n' | sort -u)
echo "mutate: building $(echo $all_targets) in $build" >&2
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $all_targets >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; echo "mutate: the unchanged tree does not build" >&2; exit 1; }
# shellcheck disable=SC2086
if ! baseline=$(run_tests $all_targets); then
  echo "mutate: the unchanged tree fails $baseline" >&2
  exit 1
fi

caught=0 survived=0 equivalent=0 unbuilt=0
rows=()
for i in "${!files[@]}"; do
  file=${files[$i]} line=${lines[$i]} from=${froms[$i]} to=${tos[$i]} note=${notes[$i]}
  cp "$file" "$work/original"
  saved=$file
  if ! /usr/bin/python3 - "$file" "$line" "$from" "$to" <<'PY'; then
import sys
path, number, old, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
text = open(path, encoding="utf-8").read().split("\n")
target = text[number - 1]
if target.count(old) != 1:
    sys.exit(f"mutate: {path}:{number}: '{old}' appears {target.count(old)} times on: {target.strip()}")
text[number - 1] = target.replace(old, new, 1)
open(path, "w", encoding="utf-8").write("\n".join(text))
PY
    restore
    exit 2
  fi
  targets=$(targets_for "$file")
  label="$from => $to"
  label=${label//|/\\|}  # a table cell keeps its bars
  # shellcheck disable=SC2086
  if ! cmake --build "$build" -j "$jobs" --target $targets >"$work/build.log" 2>&1; then
    result="does not build" by="-"
    unbuilt=$((unbuilt + 1))
  # shellcheck disable=SC2086
  elif by=$(run_tests $targets); then
    result="survived"
    if [[ "$note" == equivalent:* ]]; then
      result="equivalent"
      equivalent=$((equivalent + 1))
    else
      survived=$((survived + 1))
    fi
  else
    result="caught"
    caught=$((caught + 1))
  fi
  restore
  rows+=("$(printf '| %s | %s:%s | %s | %s | %s |' "$label" "$file" "$line" "$result" "$by" "$note")")
  printf '%s\n' "${rows[-1]}" >&2
done

echo "| mutant | place | result | caught by | note |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
counted=$((caught + survived))
echo
echo "caught $caught of $counted ($([ "$counted" -gt 0 ] && echo $((100 * caught / counted)) || echo 0) %)," \
  "$survived survived, $equivalent equivalent, $unbuilt did not build"
