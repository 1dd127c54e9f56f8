#!/usr/bin/env bash
# The fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer:
# builds the `fuzz` preset (clang++ with libFuzzer), replays every seed
# corpus and every kept regression input, then fuzzes each target briefly,
# two at a time (one per core).
#
#   .ci/fuzz.sh [SECONDS]
#
# SECONDS  how long each target is fuzzed (default 30).
#
# New corpus entries go to a temporary directory, never into fuzz/corpus.
# A crashing input is kept in build/fuzz/artifacts/<target>/ and the script
# exits non-zero; add it to fuzz/regressions/<target>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
targets=(options terminfo expand_capability json_text xml_text utf8)
bin=build/fuzz/bin
artifacts=build/fuzz/artifacts
start=$SECONDS

echo "== build (fuzz preset)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seed corpus and regression inputs of a target, as libFuzzer arguments.
inputs() {
  local dirs=("fuzz/corpus/$1")
  [[ -d fuzz/regressions/$1 ]] && dirs+=("fuzz/regressions/$1")
  printf '%s\n' "${dirs[@]}"
}

options_for() {
  local t=$1
  [[ -f fuzz/dict/$t.dict ]] && echo "-dict=fuzz/dict/$t.dict"
  [[ $t == terminfo ]] && echo "-max_len=16384"
  return 0
}

failed=()
for t in "${targets[@]}"; do
  mapfile -t dirs < <(inputs "$t")
  echo "== replay $t (${dirs[*]})"
  if ! "$bin/fuzz_$t" -runs=0 "${dirs[@]}" >"$work/replay_$t.log" 2>&1; then
    tail -n 40 "$work/replay_$t.log"
    failed+=("replay $t")
  else
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/replay_$t.log" || true
  fi
done

# One brief fuzzing run; its log is kept for the summary.
fuzz_one() {
  local t=$1
  mapfile -t dirs < <(inputs "$t")
  mapfile -t extra < <(options_for "$t")
  mkdir -p "$work/corpus_$t" "$artifacts/$t"
  "$bin/fuzz_$t" "$work/corpus_$t" "${dirs[@]}" "${extra[@]}" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t/" >"$work/fuzz_$t.log" 2>&1
}

for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pair=("${targets[@]:i:2}")
  pids=()
  for t in "${pair[@]}"; do
    echo "== fuzz $t for ${seconds} s"
    fuzz_one "$t" &
    pids+=($!)
  done
  for k in "${!pair[@]}"; do
    t=${pair[$k]}
    if wait "${pids[$k]}"; then
      grep -E '^#[0-9]+[[:space:]]+DONE' "$work/fuzz_$t.log" || true
    else
      tail -n 60 "$work/fuzz_$t.log"
      failed+=("fuzz $t")
    fi
  done
done

echo "fuzzing finished in $((SECONDS - start)) s"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
