#!/usr/bin/env bash
# Installs what is missing, builds the wizard and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$top/build/release/app/ryn_wizard" "$@"
