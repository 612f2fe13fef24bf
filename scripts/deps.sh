#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, when any is missing.
set -euo pipefail

PACKAGES=(
  qtbase5-dev qttools5-dev qttools5-dev-tools
  libtomcrypt-dev zlib1g-dev libgtest-dev libgmock-dev
  cmake g++ clang libclang-rt-14-dev pkg-config ninja-build
  xvfb xauth xdotool python3 python3-cryptography openssl xdg-utils
  libgmp-dev python3-cryptography-vectors
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm run the storage emulator of the blob upload tests: Debian's packages
# only where there is no node or npm at all, so a newer one installed otherwise stays.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  SUDO=(sudo)
else
  echo "These packages are missing and installing them needs root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  echo "Run that as root (or run this command as root) and try again." >&2
  exit 1
fi
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
