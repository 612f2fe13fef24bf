"""Reports, frames and the frame log.

A report from the host is 65 bytes (report id 0, then 64 data bytes); a report to
the host is 64 data bytes. The data bytes carry one frame:
byte 0 = code (bits 0-5) | channel (bits 6-7), byte 1 = payload length, payload.
"""

import json
import struct
import threading
import time

REPORT_SIZE = 64
MAX_PAYLOAD = 62
# Bulk data frames (user data, program and flash write records, read replies): the
# frame log shows their first bytes and the count of the rest unless asked for all.
BULK_CODES = (17, 24, 31, 61)
BRIEF_BYTES = 8


class Frame:
    __slots__ = ("code", "channel", "payload")

    def __init__(self, code, payload=b"", channel=0):
        self.code = code
        self.channel = channel
        self.payload = bytes(payload)


def parse_host_report(report):
    """Frame of a 65-byte host report, or (None, reason) when it is malformed."""
    if len(report) != REPORT_SIZE + 1:
        return None, "bad report size %d" % len(report)
    if report[0] != 0:
        return None, "bad report id %d" % report[0]
    length = report[2]
    if length > MAX_PAYLOAD:
        return None, "bad length byte %d" % length
    return Frame(report[1] & 63, report[3:3 + length], report[1] >> 6), None


def build_report(code, payload=b"", channel=0, length_byte=None):
    """64-byte report for the host. length_byte overrides the length (malformed frames)."""
    payload = bytes(payload)[:MAX_PAYLOAD]
    length = len(payload) if length_byte is None else length_byte
    head = bytes(((code & 63) | ((channel & 3) << 6), length & 0xFF))
    return (head + payload).ljust(REPORT_SIZE, b"\0")


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def u24(data, offset):
    """Little-endian 3-byte number at offset, or None when the data is too short."""
    if offset < 0 or offset + 3 > len(data):
        return None
    return data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16)


def u32_at(data, offset):
    if offset < 0 or offset + 4 > len(data):
        return None
    return struct.unpack_from("<I", data, offset)[0]


class FrameLog:
    """One line per frame (both directions) and per reader event, flushed at once.

    Line forms (time = CLOCK_MONOTONIC seconds):
        <time> <serial> H>R <code> <channel> <hex payload or ->
        <time> <serial> R>H <code> <channel> <hex payload or ->
    (bulk frames, brief: the first 8 bytes in hex, "+", the number of bytes left out)
        <time> <serial> CMD <JSON text of the command line>
        <time> <serial> RSP <OK|FAIL|SILENT> <JSON text of the reply>
        <time> <serial> EV <words>
    Waiters can block until a line matching a pattern has been written.
    """

    def __init__(self, path=None, brief=True, frames=True):
        self.brief = brief
        self.frames = frames    # False: frames are not logged, only commands and events
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._lines = []
        self._cond = threading.Condition()

    def close(self):
        with self._cond:
            if self._file:
                self._file.close()
                self._file = None

    def _write(self, line):
        with self._cond:
            self._lines.append(line)
            if self._file:
                self._file.write(line + "\n")
                self._file.flush()
            self._cond.notify_all()

    def frame(self, serial, to_host, code, channel, payload):
        if not self.frames:
            return
        if not payload:
            shown = "-"
        elif self.brief and code in BULK_CODES and len(payload) > BRIEF_BYTES:
            shown = "%s+%d" % (payload[:BRIEF_BYTES].hex(), len(payload) - BRIEF_BYTES)
        else:
            shown = payload.hex()
        self._write("%.6f %s %s %d %d %s" % (
            time.monotonic(), serial, "R>H" if to_host else "H>R", code, channel, shown))

    def command(self, serial, line):
        self._write("%.6f %s CMD %s" % (time.monotonic(), serial, json.dumps(line)))

    def response(self, serial, status, text):
        self._write("%.6f %s RSP %s %s" % (time.monotonic(), serial, status, json.dumps(text)))

    def event(self, serial, *words):
        self._write("%.6f %s EV %s" % (time.monotonic(), serial, " ".join(str(w) for w in words)))

    def wait_for(self, regex, timeout, start=0):
        """(index, line) of the first line at index >= start matching regex, or None."""
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                while index < len(self._lines):
                    if regex.search(self._lines[index]):
                        return index, self._lines[index]
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def count(self):
        with self._cond:
            return len(self._lines)

    def lines(self):
        """A copy of the lines written so far."""
        with self._cond:
            return list(self._lines)
