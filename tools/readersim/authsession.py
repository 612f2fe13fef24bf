"""The authorised reader's side of a session (product 0x4A27): the handshake that
authorises the host, then sealed session frames.

Handshake (byte 0 command, byte 1 bytes that follow from byte 2, byte 2 sub-command):
    host   0x05 0x00                         serial-number request (answered 0x06 alone)
    host   0x14 0x01 0x11                    start authorise
    reader 0x33 0x10 0x16 C[8] T[7]          challenge C, IV = 0x00 || T
    host   0x14 0x1A 0x17 E[16] 0x01 M[8]    E = CTR(set 1, C || R), M = MAC(set 1, bytes 0-19)
    reader 0x33 0x20 0x18 E[16] T'[7] M[8]   E = CTR(set 1, R || C) under 0x00 || T',
                                             M = MAC(set 1, bytes 0-25)
Set 1 keys derive from the first 13 bytes of the serial-number field (labels
"AuthrEnc", "AuthrMAC"), set 2 from those 13 bytes || C || R ("SessnEnc", "SessnMAC").

Session frame (both ways) of a command whose low 6 bits are a session command:
    byte 0 command (plain), 1-55 encrypted with set 2, 56-59 sequence number
    (little-endian), 60-63 the last 4 bytes of MAC(set 2, bytes 0-59).
IV from the host: 00 00 00 seq[4] FF; from the reader: 00 00 00 seq[4] 00.
The reader numbers its own frames from 0 in every session and, like the host,
does not check the numbers it receives.
"""

import os
import struct

import sessioncrypto as crypto

SESSION_COMMANDS = frozenset((
    3, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 23, 24, 25, 26, 27, 29, 30, 31, 32, 33,
    35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 55, 56, 57, 58, 61, 62, 63))

CMD_AUTHORISE = 0x14
CMD_AUTH_REPLY = 0x33
SUB_START = 0x11
SUB_CHALLENGE = 0x16
SUB_RESPONSE = 0x17
SUB_ANSWER = 0x18
SUB_SESSION_END = 19
SERIAL_CONTEXT = 13
SESSION_DATA = 55          # bytes 1-55 of a session frame travel encrypted
SESSION_PAYLOAD = SESSION_DATA - 1   # payload bytes after the length byte
REPORT_SIZE = 64


def is_session_command(code):
    return (code & 0x3F) in SESSION_COMMANDS


class AuthSession:
    """One host connection's handshake and session keys (caller holds the reader's lock)."""

    def __init__(self, serial, keys):
        self.keys = keys           # raw development keys by name, or None
        field = serial.encode("utf-8")[:32]
        self.context = field[:SERIAL_CONTEXT].ljust(SERIAL_CONTEXT, b"\0")
        self.challenge = None
        self.challenge_iv = None
        self.set1 = None
        self.set2 = None
        self.send_sequence = 0

    @property
    def open(self):
        return self.set2 is not None

    # ---- handshake ---------------------------------------------------------------
    def challenge_frame(self):
        """Starts a handshake (any session ends); the challenge report, or None
        without keys."""
        self.set1 = self.set2 = None
        self.challenge = None
        if not self.keys:
            return None
        self.set1 = (crypto.derive(self.keys["auth-enc"], "AuthrEnc", self.context),
                     crypto.derive(self.keys["auth-mac"], "AuthrMAC", self.context))
        self.challenge = os.urandom(8)
        self.challenge_iv = os.urandom(7)
        body = bytes([SUB_CHALLENGE]) + self.challenge + self.challenge_iv
        return _report(CMD_AUTH_REPLY, body)

    def check_response(self, data):
        """Checks a challenge response; (host random, None) or (None, why)."""
        if self.challenge is None:
            return None, "no-challenge"
        enc, mac = self.set1
        if crypto.mac(mac, data[0:20]) != bytes(data[20:28]):
            return None, "mac"
        plain = crypto.ctr(enc, b"\0" + self.challenge_iv, data[3:19])
        if plain[:8] != self.challenge:
            return None, "challenge"
        if data[19] != 0x01:
            return None, "byte19"
        return plain[8:16], None

    def answer_frame(self, host_random, wrong_mac=False, swapped=False):
        """The answer to a good response; opens the session."""
        enc, mac = self.set1
        tail = os.urandom(7)
        plain = (self.challenge + host_random) if swapped else (host_random + self.challenge)
        body = bytes([SUB_ANSWER]) + crypto.ctr(enc, b"\0" + tail, plain) + tail
        report = bytearray(_report(CMD_AUTH_REPLY, body, length=0x20))
        tag = crypto.mac(mac, report[0:26])
        if wrong_mac:
            tag = bytes([tag[0] ^ 0x01]) + tag[1:]
        report[26:34] = tag
        context = self.context + self.challenge + host_random
        self.set2 = (crypto.derive(self.keys["sess-enc"], "SessnEnc", context),
                     crypto.derive(self.keys["sess-mac"], "SessnMAC", context))
        self.send_sequence = 0
        self.challenge = None
        return bytes(report)

    def end(self):
        """The reader ends the session (it then says so with session_end_frame)."""
        self.set1 = self.set2 = None
        self.challenge = None

    # ---- session frames ----------------------------------------------------------
    def open_frame(self, data):
        """Plain 64-byte frame of a sealed one from the host, and its sequence number;
        (None, sequence) when its MAC is wrong."""
        enc, mac = self.set2
        sequence = struct.unpack_from("<I", data, 56)[0]
        if crypto.mac(mac, data[0:60], 4) != bytes(data[60:64]):
            return None, sequence
        iv = b"\0\0\0" + bytes(data[56:60]) + b"\xff"
        plain = bytes(data[0:1]) + crypto.ctr(enc, iv, data[1:56])
        return plain.ljust(REPORT_SIZE, b"\0"), sequence

    def seal(self, report, bad_mac=False):
        """Sealed form of a 64-byte report to the host, and its sequence number."""
        enc, mac = self.set2
        sequence = self.send_sequence
        self.send_sequence = (self.send_sequence + 1) & 0xFFFFFFFF
        seq = struct.pack("<I", sequence)
        frame = bytes(report[0:1]) + crypto.ctr(enc, b"\0\0\0" + seq + b"\0", report[1:56]) + seq
        tag = crypto.mac(mac, frame, 4)
        if bad_mac:
            tag = bytes([tag[0] ^ 0x01]) + tag[1:]
        return frame + tag, sequence


def session_end_frame():
    """0x33 with sub-command 19: the session has ended."""
    return _report(CMD_AUTH_REPLY, bytes([SUB_SESSION_END]))


def _report(command, body, length=None):
    head = bytes([command, len(body) if length is None else length])
    return (head + body).ljust(REPORT_SIZE, b"\0")
