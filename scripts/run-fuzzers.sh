#!/usr/bin/env bash
# scripts/run-fuzzers.sh <fuzz build folder>: runs every libFuzzer target that the
# build defines for RYN_FUZZ_SECONDS (default 30) each, as many at once as there are
# cores. The build writes the names it defines to fuzzers.txt (cmake/Ryn.cmake); each
# is expected at fuzz/<name>. One line per fuzzer, then "fuzz: <n> passed, <n> failed".
# Fails when the build defines none, or when one is missing, fails, or did not really
# run (its log lacks libFuzzer's closing "Done <n> runs" line).
set -uo pipefail
build=${1:?usage: run-fuzzers.sh <fuzz build folder>}
seconds=${RYN_FUZZ_SECONDS:-30}
jobs=$(nproc)
list="$build/fuzzers.txt"
passed=0
failed=0

fail() { echo "fuzz $1: FAILED ($2)"; failed=$((failed + 1)); }

names=()
if [ -f "$list" ]; then
  mapfile -t names < <(grep -v '^[[:space:]]*$' "$list")
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: FAILED (the build defines no fuzzer: $list is missing or empty)"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

# Those that are there start; a missing or empty binary fails at once.
ready=()
for name in "${names[@]}"; do
  f="$build/fuzz/$name"
  if [ ! -x "$f" ] || [ ! -s "$f" ]; then
    fail "$name" "not built: $f is missing, empty or not executable"
  else
    ready+=("$name")
  fi
done

for ((i = 0; i < ${#ready[@]}; i += jobs)); do
  pids=()
  for name in "${ready[@]:i:jobs}"; do
    corpus="$build/corpus/$name"; mkdir -p "$corpus"
    "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus" >"$build/$name.log" 2>&1 &
    pids+=($!)
  done
  for j in "${!pids[@]}"; do
    name=${ready[i + j]}; log="$build/$name.log"
    if ! wait "${pids[j]}"; then
      fail "$name" "see $log"; tail -n 40 "$log"
    elif ! grep -qE '^Done [0-9]+ runs in ' "$log"; then
      fail "$name" "did not run: no libFuzzer summary in $log"
    else
      echo "fuzz $name: ok"; passed=$((passed + 1))
    fi
  done
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
