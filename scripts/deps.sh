#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, when any is missing.
#   deps.sh          everything: the wizard, its tests, fuzzers and test equipment
#   deps.sh wizard   only what building and running the wizard needs
set -euo pipefail

WIZARD_PACKAGES=(
  qtbase5-dev qttools5-dev qttools5-dev-tools
  libtomcrypt-dev zlib1g-dev cmake g++ pkg-config ninja-build xdg-utils
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev clang libclang-rt-14-dev
  xvfb xauth xdotool python3 python3-cryptography openssl
  libgmp-dev python3-cryptography-vectors
)
case "${1:-all}" in
  wizard) PACKAGES=("${WIZARD_PACKAGES[@]}") ;;
  all) PACKAGES=("${WIZARD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: deps.sh [wizard]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm run the storage emulator of the blob upload tests: Debian's packages
# only where there is no node or npm at all, so a newer one installed otherwise stays.
if [ "${1:-all}" = all ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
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
