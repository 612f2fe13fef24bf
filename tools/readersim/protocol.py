"""Framed message protocol, reader side: credit, identity, text and flash dispatch.

Credit: the host may send one windowed frame before any grant; every ping (code 4)
grants the window (code 52, state key credit_window) and resets the count of frames
the host may send under it. Each windowed frame from the host (codes 27, 32, 33)
uses one credit and is given back at once with code 34 (increment 1) once the
reader has taken it in. A windowed frame arriving with no
credit left is still taken in, and logged as "EV ... credit-overrun".
"""

from flashrequests import FlashRequests
from textcommands import TextCommands

CODE_OPEN = 1
CODE_CLOSE = 2
CODE_PING = 4
CODE_VERSION_REQUEST = 5
CODE_SERIAL = 6
CODE_ATTACH_DONE = 21
CODE_RAW = 27
CODE_TEXT = 32
CODE_TEXT_ALT = 33
CODE_CREDIT = 34
CODE_CHANNEL = 49
CODE_WINDOW = 52
CODE_VERSION = 53
CODE_UNKNOWN = 13
WINDOWED = (CODE_RAW, CODE_TEXT, CODE_TEXT_ALT)
WITH_CHANNEL = (CODE_CLOSE, CODE_TEXT, CODE_TEXT_ALT)
FLOOD_BYTES = 16 * 1024


class Protocol:
    def __init__(self, reader):
        self.reader = reader
        self.text = TextCommands(reader)
        self.flash = FlashRequests(reader)

    def power_on(self):
        """Forgets what lives in RAM (transfers in progress) at every plug."""
        self.flash.power_on()

    def handle(self, conn, frame):
        reader = self.reader
        actions = reader.fired("code", frame.code)
        conn.bad_mac = "bad-mac" in actions
        if self.act_before_reply(conn, actions):
            return
        self._check_channel(frame)
        if frame.code in WINDOWED:
            self._take_credit(conn)
        if frame.code == CODE_PING:
            self._grant_window(conn)
        elif frame.code in (CODE_TEXT, CODE_TEXT_ALT):
            self.text.receive(conn, frame.payload)
        elif frame.code in (CODE_OPEN, CODE_CLOSE, CODE_ATTACH_DONE, CODE_RAW):
            pass  # no reply expected
        elif reader.hung:
            reader.sim.log.event(reader.serial, "hung", frame.code)
        elif frame.code == CODE_VERSION_REQUEST:
            self._send_identity(conn)
        elif not self.flash.handle(conn, frame, actions):
            reader.sim.log.event(reader.serial, "unknown-code", frame.code)

    def act_before_reply(self, conn, actions):
        """Faults that replace the reply; True when the frame is not handled further."""
        reader = self.reader
        for action in actions:
            if action.startswith("malformed:"):
                self.send_malformed(conn, action.split(":", 1)[1])
        if "unplug" in actions:
            reader.unplug(reason="unplug-fault")
        elif "restart" in actions:
            reader.restart()
        elif "close" in actions:
            reader.close_connections()
        elif "silent" not in actions:
            return False
        return True

    def _check_channel(self, frame):
        """Codes 2, 32 and 33 carry the announced channel in bits 6-7, all others 0."""
        reader = self.reader
        expected = reader.state.get("channel") & 3 if frame.code in WITH_CHANNEL else 0
        if frame.channel != expected:
            reader.sim.log.event(reader.serial, "channel-mismatch", frame.code, frame.channel)

    def _take_credit(self, conn):
        reader = self.reader
        if conn.credit <= 0:
            reader.sim.log.event(reader.serial, "credit-overrun")
        else:
            conn.credit -= 1
        if not reader.never_credit():
            reader.send(conn, CODE_CREDIT, b"\x01")
            conn.credit += 1

    def _grant_window(self, conn):
        reader = self.reader
        if reader.never_credit():
            return
        window = max(0, min(reader.state.get("credit_window"), 255))
        conn.credit = window
        reader.send(conn, CODE_WINDOW, bytes([window]))
        channel = reader.state.get("channel") & 0xFF
        if channel:
            reader.send(conn, CODE_CHANNEL, bytes([channel]))

    def _send_identity(self, conn):
        """Serial number first, so the host has it when the version reply makes the
        reader known above the transport. An authorised reader answers with its
        serial number alone until the host is authorised."""
        reader = self.reader
        reader.send(conn, CODE_SERIAL, reader.serial.encode("utf-8")[:32])
        if conn.auth is not None and not conn.auth.open:
            return
        kind = reader.state.get("kind") & 0xFF
        version = reader.state.text("version").encode("utf-8")[:60]
        reader.send(conn, CODE_VERSION, version + b"\0" + bytes([kind]))

    def send_malformed(self, conn, kind):
        reader = self.reader
        if kind == "oversize":
            reader.send(conn, CODE_TEXT, b"X" * 62, length_byte=63)
        elif kind == "unknown":
            reader.send(conn, CODE_UNKNOWN, b"\x5a")
        elif kind == "flood":
            chunk = b"flood text without a request " * 3
            for _ in range(FLOOD_BYTES // 62):
                reader.send(conn, CODE_TEXT, chunk[:62])
