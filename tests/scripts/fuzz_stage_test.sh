#!/usr/bin/env bash
# run-fuzzers.sh passes only when every fuzzer the build lists was there and ran.
# Each case is a fake build folder: fuzzers.txt names fuzz_a and fuzz_b, and fake
# fuzzers print libFuzzer's closing line. Usage: fuzz_stage_test.sh <run-fuzzers.sh>
set -u
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ryn-fuzzstage-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fake() { # fake <path> <body>: an executable shell script
  printf '#!/bin/sh\n%s\n' "$2" >"$1"; chmod +x "$1"
}

# check <case> <expected status> <expected line (grep -E)> <setup of fuzz_b...>
check() {
  local name=$1 want=$2 line=$3; shift 3
  local build="$work/${name// /_}"
  mkdir -p "$build/fuzz"
  printf 'fuzz_a\nfuzz_b\n' >"$build/fuzzers.txt"
  fake "$build/fuzz/fuzz_a" 'echo "Done 3 runs in 1 second(s)"'
  fake "$build/fuzz/fuzz_b" 'echo "Done 5 runs in 1 second(s)"'
  (cd "$build" && eval "$*")
  local out rc
  out=$(RYN_FUZZ_SECONDS=1 "$script" "$build" 2>&1); rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qE "$line" <<<"$out"; then
    echo "FAIL $name: status $rc (want $want), no line /$line/ in:"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "all ran" 0 '^fuzz: 2 passed, 0 failed$' true
check "one missing" 1 '^fuzz fuzz_b: FAILED \(not built' rm fuzz/fuzz_b
check "one emptied" 1 '^fuzz fuzz_b: FAILED \(not built' ': >fuzz/fuzz_b'
check "one did not run" 1 '^fuzz fuzz_b: FAILED \(did not run' fake fuzz/fuzz_b true
check "one crashed" 1 '^fuzz fuzz_b: FAILED' fake fuzz/fuzz_b "'echo Done 1 runs in 1 second; exit 1'"
check "none defined" 1 'defines no fuzzer' ': >fuzzers.txt'
check "no list" 1 'defines no fuzzer' rm fuzzers.txt
[ "$failures" -eq 0 ]
