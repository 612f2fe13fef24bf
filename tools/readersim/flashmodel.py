"""The reader's serial flash: 16 MiB of NOR flash in 64 KiB sectors.

Erasing sets a whole sector to 0xFF; programming can only clear bits (the new byte
is ANDed into the old one), so data written over unerased flash comes out wrong, as
on the real part. The image is kept in memory and saved sparsely (only sectors that
are not blank) in a file beside the reader's state.
"""

import os
import struct
import zlib

FLASH_SIZE = 16 * 1024 * 1024
SECTOR_SIZE = 0x10000
_BLANK_SECTOR = b"\xff" * SECTOR_SIZE
_MAGIC = b"RSIMFLS1"


class FlashMemory:
    def __init__(self, size=FLASH_SIZE):
        self.size = size
        self.data = bytearray(b"\xff") * size

    def erase_sector(self, address):
        """Erases the sector that holds address; False when it is outside the flash."""
        if not 0 <= address < self.size:
            return False
        start = address - address % SECTOR_SIZE
        self.data[start:start + SECTOR_SIZE] = _BLANK_SECTOR
        return True

    def program(self, address, chunk):
        """ANDs chunk into the flash at address; False (nothing written) when it does not fit."""
        end = address + len(chunk)
        if address < 0 or end > self.size:
            return False
        old = int.from_bytes(self.data[address:end], "little")
        new = old & int.from_bytes(chunk, "little")
        self.data[address:end] = new.to_bytes(len(chunk), "little")
        return True

    def write_raw(self, address, chunk):
        """Stores chunk as it is (for test set-up); False when it does not fit."""
        end = address + len(chunk)
        if address < 0 or end > self.size:
            return False
        self.data[address:end] = chunk
        return True

    def read(self, address, length):
        """Bytes at address; addresses beyond the flash read as 0xFF."""
        if address >= self.size or length <= 0:
            return b"\xff" * max(length, 0)
        part = bytes(self.data[address:address + length])
        return part + b"\xff" * (length - len(part))

    def crc(self, address, length, crc=0):
        """CRC-32 (zlib) of a range; a range outside the flash counts as empty."""
        if address < 0 or length <= 0 or address + length > self.size:
            return crc
        return zlib.crc32(memoryview(self.data)[address:address + length], crc)

    def save(self, path):
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(_MAGIC + struct.pack("<I", self.size))
            view = memoryview(self.data)
            for start in range(0, self.size, SECTOR_SIZE):
                sector = view[start:start + SECTOR_SIZE]
                if sector != _BLANK_SECTOR:
                    f.write(struct.pack("<I", start))
                    f.write(sector)
        os.replace(tmp, path)

    def load(self, path):
        """Loads a saved image; a missing or damaged file leaves the flash blank."""
        self.data[:] = b"\xff" * self.size
        try:
            with open(path, "rb") as f:
                blob = f.read()
        except OSError:
            return False
        if blob[:8] != _MAGIC or len(blob) < 12:
            return False
        pos = 12
        while pos + 4 + SECTOR_SIZE <= len(blob):
            start = struct.unpack_from("<I", blob, pos)[0]
            if start % SECTOR_SIZE == 0 and start + SECTOR_SIZE <= self.size:
                self.data[start:start + SECTOR_SIZE] = blob[pos + 4:pos + 4 + SECTOR_SIZE]
            pos += 4 + SECTOR_SIZE
        return True
