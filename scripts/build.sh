#!/usr/bin/env bash
# scripts/build.sh <build-folder> [extra cmake arguments...]: configure and build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: build.sh <build-folder> [cmake args...]}
shift
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
