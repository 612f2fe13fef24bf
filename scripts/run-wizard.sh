#!/usr/bin/env bash
# Installs what is missing, builds the wizard (and only what it needs) and starts it.
# A second run with nothing changed builds nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/release"
"$top/scripts/deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ryn_wizard -j "$(nproc)"
exec "$build/app/ryn_wizard" "$@"
