#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   1. all tests under AddressSanitizer (+UBSan),
#   2. the concurrency tests under ThreadSanitizer,
#   3. every libFuzzer target the build defines, for a bounded time (RYN_FUZZ_SECONDS,
#      default 30; scripts/run-fuzzers.sh): one missing or not run fails the run.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${RYN_BUILD_ROOT:-$top/build}
fuzz_seconds=${RYN_FUZZ_SECONDS:-30}
jobs=$(nproc)
status=0
passed=0
failed=0
skipped=0
# Tests that may be skipped without failing the run (an extended regex over ctest
# names; every skip is counted and listed all the same): the published answers of
# the development key set, which a deployment's own key set (RYN_SESSION_KEYS) has not.
expected_skips='^test_keyengine_keyset\.KeySet\.BlobsImportAsTheRawKeysAndDeriveThePublishedAnswers$'

"$top/scripts/deps.sh" || exit 1

# The storage emulator of the blob upload tests, installed from its lock file; skipped
# while node_modules holds what the lock file names. Without it those tests fail.
azurite="$top/tests/reporting/azurite"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm not found: the blob storage emulator tests cannot run"
elif ! cmp -s "$azurite/package-lock.json" "$azurite/node_modules/.installed-lock.json"; then
  echo "== npm ci: blob storage emulator"
  if (cd "$azurite" && npm ci --no-audit --no-fund --loglevel=error); then
    cp "$azurite/package-lock.json" "$azurite/node_modules/.installed-lock.json"
  else
    echo "npm ci failed: the blob storage emulator tests cannot run"
  fi
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:suppressions=$top/scripts/sanitizers/asan.supp"
export LSAN_OPTIONS="suppressions=$top/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The longest access history: a report whose earlier stack was lost cannot be matched
# against the suppressions of tsan.supp.
export TSAN_OPTIONS="suppressions=$top/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=7"
export QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS=disabled:

# run_ctest <build> <label-args...>: runs ctest and adds its counts to the totals.
# ctest counts a skipped test as passed: here it is counted as skipped, and one
# that is not expected fails the run.
run_ctest() {
  local build=$1; shift
  local log="$build/ctest.log"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line summary='([0-9]+) tests? failed out of ([0-9]+)'
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ $line =~ $summary ]]; then
    local f=${BASH_REMATCH[1]} t=${BASH_REMATCH[2]}
    passed=$((passed + t - f)); failed=$((failed + f))
  else
    echo "no ctest summary in $log"; status=1
  fi
  # "The following tests did not run:" then one "<n> - <name> (<reason>)" line each.
  local name
  while read -r name; do
    passed=$((passed - 1))
    if [[ $name =~ $expected_skips ]]; then
      echo "skipped (expected): $name"; skipped=$((skipped + 1))
    else
      echo "skipped, not expected (counted as failed): $name"; failed=$((failed + 1)); status=1
    fi
  done < <(sed -nE '/^The following tests did not run:/,/^$/ s/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*\)$/\1/p' "$log")
  [ "$rc" -eq 0 ] || status=1
}

echo "== AddressSanitizer build: all tests"
if "$top/scripts/build.sh" "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DRYN_SANITIZER=address; then
  run_ctest "$out/asan"
else
  echo "AddressSanitizer build failed"; status=1
fi

echo "== ThreadSanitizer build: concurrency tests"
if "$top/scripts/build.sh" "$out/tsan" -DCMAKE_BUILD_TYPE=Debug -DRYN_SANITIZER=thread; then
  if ctest --test-dir "$out/tsan" -N -L concurrency | grep -q 'Total Tests: [1-9]'; then
    run_ctest "$out/tsan" -L concurrency
  else
    echo "no concurrency tests"
  fi
else
  echo "ThreadSanitizer build failed"; status=1
fi

echo "== libFuzzer targets, ${fuzz_seconds}s each"
if CC=clang CXX=clang++ cmake -S "$top" -B "$out/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRYN_FUZZ=ON >/dev/null \
   && cmake --build "$out/fuzz" -j "$jobs" --target ryn_fuzzers; then
  log="$out/fuzz/fuzzers.log"
  RYN_FUZZ_SECONDS=$fuzz_seconds "$top/scripts/run-fuzzers.sh" "$out/fuzz" | tee "$log"
  rc=${PIPESTATUS[0]}
  if [[ $(tail -n 1 "$log") =~ ^fuzz:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  else
    echo "no fuzz summary in $log"; failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
else
  echo "fuzz build failed"; status=1
fi

echo "tests: $passed passed, $failed failed, $skipped skipped"
exit $status
