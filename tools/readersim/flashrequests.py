"""Flash requests and their replies, one reply per request.

Serial flash (FlashMemory): erase (30 -> 62), write (31 -> 63), read (29 -> 61 ...),
section CRC report (46 -> 47), bootloader location (42 -> 43), UI data header
location (44 -> 45). Program memory: start / record / last record of the firmware
program block (23 -> 55, 24 -> 56, 25 -> 57) and of user data (16 -> 35, 17 -> 36).
Reset (19 -> 38) restarts the reader. Status bytes: 0 good, 1 bad.

Firmware program block (as the image builder writes it): block head of 35 u32 with
u32 0 = body length L, u32 2 = CRC-32 of the body, bytes 16-47 the version text.
The last record is good when exactly L + 140 bytes came and the body CRC agrees;
the reader then runs that version after its next restart.
"""

import zlib

from flashmodel import FLASH_SIZE
from frames import u24, u32, u32_at

BLOCK_HEAD = 140
READ_DATA_PER_FRAME = 60
UI_HEADER_SIZE = 116
WRONG_CRC_MASK = 0xA5A5A5A5

REPLY_OF = {16: 35, 17: 36, 19: 38, 23: 55, 24: 56, 25: 57, 29: 61, 30: 62, 31: 63,
            42: 43, 44: 45, 46: 47}


class Transfer:
    """A program block or user data on its way in (kept in RAM only)."""

    def __init__(self, expected):
        self.expected = expected
        self.data = bytearray()
        self.overflow = False

    def add(self, payload):
        if len(self.data) + len(payload) > self.expected:
            self.overflow = True
        else:
            self.data += payload


class FlashRequests:
    def __init__(self, reader):
        self.reader = reader
        self.program = None
        self.userdata = None
        self.boot_written_end = 0

    def power_on(self):
        self.program = None
        self.userdata = None
        self.boot_written_end = 0

    def handle(self, conn, frame, actions):
        """Answers a flash request; False when the code is no flash request."""
        reply = REPLY_OF.get(frame.code)
        if reply is None:
            return False
        handler = getattr(self, "_request_%d" % frame.code)
        payload = handler(conn, frame.payload, actions)
        if frame.code == 29:
            for part in payload:
                self.reader.send(conn, reply, part)
        else:
            self.reader.send(conn, reply, payload)
        if frame.code == 19:
            self.reader.restart_after_reply()
        return True

    # ---- serial flash -----------------------------------------------------------
    def _request_30(self, conn, payload, actions):
        address = u24(payload, 0)
        good = address is not None and "bad-status" not in actions \
            and self.reader.flash.erase_sector(address)
        return bytes([0 if good else 1])

    def _request_31(self, conn, payload, actions):
        address = u24(payload, 0)
        data = payload[3:]
        good = address is not None and "bad-status" not in actions \
            and self.reader.flash.program(address, data)
        if good:
            self._note_bootloader_write(address, len(data))
        return bytes([0 if good else 1])

    def _request_29(self, conn, payload, actions):
        """Read: frames of a 2-byte header (u16 offset of the data in the request)
        and up to 60 data bytes (52 in an authorised session); a read of 0 bytes is answered by one empty frame."""
        address, length = u24(payload, 0), u24(payload, 3)
        if address is None or length is None:
            return [b"\0\0"]
        data = self.reader.flash.read(address, length)
        step = min(READ_DATA_PER_FRAME, self.reader.payload_limit(conn) - 2)
        parts = []
        for offset in range(0, max(length, 1), step):
            parts.append((offset & 0xFFFF).to_bytes(2, "little") + data[offset:offset + step])
        return parts

    def _request_42(self, conn, payload, actions):
        state = self.reader.state
        return u32(state.get("bootloader_location"), state.get("bootloader_area"))

    def _request_44(self, conn, payload, actions):
        state = self.reader.state
        location = state.get("ui_header_location")
        return u32(location, max(FLASH_SIZE - location, 0), state.get("ui_format"))

    def _request_46(self, conn, payload, actions):
        font, bitmap, strings, header = self.section_crcs()
        if "wrong-crc" in actions:
            font, bitmap, strings, header = (c ^ WRONG_CRC_MASK for c in
                                             (font, bitmap, strings, header))
        state = self.reader.state
        return u32(8, state.get("program_crc"), state.get("bootloader_saved_crc"), 0, 0,
                   font, strings, bitmap, header)

    def section_crcs(self):
        """CRC-32 of font, bitmap and strings sections and of the header area, using
        the locations and sizes of the UI data header in flash."""
        flash = self.reader.flash
        base = self.reader.state.get("ui_header_location")
        header = flash.read(base, UI_HEADER_SIZE)
        crcs = []
        for triple in (4, 7, 10):
            location = u32_at(header, triple * 4)
            size = u32_at(header, triple * 4 + 8)
            crcs.append(flash.crc(base + location, size))
        area = u32_at(header, 100)
        crc = flash.crc(base, 112)
        crcs.append(flash.crc(base + UI_HEADER_SIZE, area - UI_HEADER_SIZE, crc)
                    if area >= UI_HEADER_SIZE else crc)
        return crcs

    # ---- bootloader -------------------------------------------------------------
    def _note_bootloader_write(self, address, length):
        state = self.reader.state
        start = state.get("bootloader_location")
        if start <= address < start + state.get("bootloader_area"):
            self.boot_written_end = max(self.boot_written_end, address + length)

    def save_bootloader(self):
        """"$bootrestore": keeps the bootloader written to its flash area."""
        state = self.reader.state
        start = state.get("bootloader_location")
        length = max(self.boot_written_end - start, 0)
        state.set("bootloader_saved_crc", self.reader.flash.crc(start, length))
        state.set("bootloader_saves", state.get("bootloader_saves") + 1)

    # ---- program memory ---------------------------------------------------------
    def _request_23(self, conn, payload, actions):
        length = u32_at(payload, 0)
        self.program = Transfer(length + BLOCK_HEAD) if length is not None else None
        return b""

    def _request_24(self, conn, payload, actions):
        if self.program:
            self.program.add(payload)
        return b""

    def _request_25(self, conn, payload, actions):
        status = 1
        if self.program:
            self.program.add(payload)
            status = 0 if self._accept_program() else 1
        self.program = None
        if "wrong-crc" in actions or "bad-status" in actions:
            status = 1
        return bytes([status])

    def _accept_program(self):
        block = self.program
        if block.overflow or len(block.data) != block.expected:
            return False
        body_length = u32_at(block.data, 0)
        body = block.data[BLOCK_HEAD:]
        if body_length != len(body) or u32_at(block.data, 8) != zlib.crc32(body):
            return False
        version = bytes(block.data[16:48]).split(b"\0", 1)[0].decode("ascii", "replace")
        state = self.reader.state
        state.set("program_size", len(body))
        state.set("program_crc", zlib.crc32(body))
        state.set("program_version", version or state.text("new_version"))
        state.set("pending_version", state.text("program_version"))
        return True

    def _request_16(self, conn, payload, actions):
        count = u32_at(payload, 0)
        self.userdata = Transfer(count) if count is not None else None
        return b""

    def _request_17(self, conn, payload, actions):
        if self.userdata:
            self.userdata.add(payload)
        return b""

    def _request_19(self, conn, payload, actions):
        """Reset: answered, then the reader restarts (running a new program if one
        was accepted since the last restart)."""
        state = self.reader.state
        pending = state.text("pending_version")
        if pending:
            state.set("version", pending)
            state.set("pending_version", "")
        return b""
