#!/bin/sh
# cmake --install puts the udev rule and the tmpfiles.d entry in place, and the
# entry makes the lock folder "/run/lock/Kestor Halvane/dEZE/" mode 1777 and the
# two fixed-name lock files, root's, mode 0666 (run by systemd-tmpfiles into a
# private root, where the tool is present and may chown).
# Usage: install_test.sh <build folder>
set -eu
build=$1
stage=$(mktemp -d "${TMPDIR:-/tmp}/ryn-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
rules="$stage/usr/lib/udev/rules.d/70-kestor-readers.rules"
entry="$stage/usr/lib/tmpfiles.d/kestor-readers.conf"
for file in "$rules" "$entry"; do
  [ -f "$file" ] || { echo "not installed: $file"; exit 1; }
done
if ! command -v systemd-tmpfiles >/dev/null || [ "$(id -u)" -ne 0 ]; then
  echo "installed; systemd-tmpfiles not run (needs the tool and root)"
  exit 0
fi
mkdir -p "$stage/root/run/lock"
systemd-tmpfiles --create --root="$stage/root" "$entry"
for folder in "$stage/root/run/lock/Kestor Halvane" "$stage/root/run/lock/Kestor Halvane/dEZE"; do
  mode=$(stat -c %a "$folder" 2>/dev/null || echo missing)
  [ "$mode" = 1777 ] || { echo "$folder: mode $mode, not 1777"; exit 1; }
done
for file in "$stage/root/run/lock/Kestor Halvane/dEZE/kiv_ryn_advisory" \
            "$stage/root/run/lock/Global_TarsinFirmwareUpgradeLock"; do
  [ -f "$file" ] && [ ! -L "$file" ] || { echo "$file: not made as a regular file"; exit 1; }
  made=$(stat -c '%a %u' "$file")
  [ "$made" = "666 0" ] || { echo "$file: mode and owner $made, not 666 0"; exit 1; }
done
echo "installed; the entry makes the lock folder mode 1777 and root's lock files mode 0666"
