"""The reader's memory: settings, versions and bookkeeping that survive restarts.

Saved as JSON (<state dir>/<serial>.json, written atomically after every change)
with the flash image beside it (<serial>.flash). Values of the command-table keys
("$name") hold what the generic setting commands stored.
"""

import json
import os

# Defaults: a reader on an old firmware that the built-in matrix upgrades to 2.4.8,
# with settings that the matrix row accepts (markets 1,0,1,0, languages 16,17,18).
DEFAULTS = {
    "version": "2.2.9",          # firmware version text reported with code 53
    "kind": 1,                   # reader kind, last byte of the version reply (1..4)
    "new_version": "2.4.8",      # version after a firmware transfer when the image names none
    "bootver": "1.0.0",          # answer to "$bootver?"
    "brandname": "Corvane Meridia",
    "uom": 1,                    # unit of measure, 0..255 (255 = invalid)
    "marketlev": "1,0,1,0",
    "lang": "16",
    "langset": "16,17,18",
    "iopamp": "0",
    "sensor": "0",               # "0..." = no active sensor
    "event": "0",                # event log text, answer to "$event?"
    "ui_format": 3,              # UI data header format version (3 and up: new-style update)
    "bootloader_location": 0x010000,
    "bootloader_area": 0x030000,
    "ui_header_location": 0x100000,
    "credit_window": 4,          # window granted with code 52 on every ping
    "channel": 0,                # non-zero: announced with code 49 after the credit grant
    # Bookkeeping written by the reader itself.
    "program_size": 0,
    "program_crc": 0,
    "program_version": "",       # version text of the last program block accepted
    "pending_version": "",
    "bootloader_saved_crc": 0,
    "bootloader_saves": 0,
    "restarts": 0,
}

INT_KEYS = {k for k, v in DEFAULTS.items() if isinstance(v, int)}


def convert(key, value):
    """Value for key from text or JSON; ValueError for a bad number."""
    if key in INT_KEYS:
        number = _integer(value)
        if key == "uom" and not 0 <= number <= 255:
            raise ValueError("uom must be 0..255")
        return number
    if key == "serial":
        raise ValueError("the serial number is fixed at plug")
    if key not in DEFAULTS and not key.startswith(("$", "%")):
        raise ValueError("unknown state key " + key)
    return str(value)


def _integer(value):
    if not isinstance(value, str):
        return int(value)
    try:
        return int(value, 10)
    except ValueError:
        return int(value, 0)


class ReaderState:
    def __init__(self, serial, folder):
        self.serial = serial
        self.values = dict(DEFAULTS)
        self.path = os.path.join(folder, serial + ".json") if folder else None
        self.flash_path = os.path.join(folder, serial + ".flash") if folder else None

    def reset(self):
        """Back to the defaults, as a reader that was never plugged."""
        self.values = dict(DEFAULTS)

    def load(self):
        if not self.path or not os.path.exists(self.path):
            return False
        try:
            with open(self.path, encoding="utf-8") as f:
                saved = json.load(f)
        except (OSError, ValueError):
            return False
        for key, value in saved.items():
            try:
                self.values[key] = convert(key, value)
            except (ValueError, TypeError):
                pass
        return True

    def save(self):
        if not self.path:
            return
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.values, f, indent=1, sort_keys=True)
        os.replace(tmp, self.path)

    def get(self, key):
        return self.values.get(key, DEFAULTS.get(key))

    def set(self, key, value):
        self.values[key] = convert(key, value)
        self.save()

    def text(self, key):
        value = self.get(key)
        return "" if value is None else str(value)
