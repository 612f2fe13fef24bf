#!/usr/bin/env bash
# Installs what the wizard needs when missing, builds the wizard (and only what it
# needs) and starts it. The build folder is configured once; later runs only build,
# which re-runs CMake by itself when a CMakeLists.txt changed. A folder configured
# earlier with the tests on is configured again: those need GoogleTest, which the
# wizard's dependencies leave out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/release"
"$top/scripts/deps.sh" wizard
if [ ! -f "$build/build.ninja" ] || ! grep -q '^RYN_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRYN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target ryn_wizard -j "$(nproc)"
exec "$build/app/ryn_wizard" "$@"
