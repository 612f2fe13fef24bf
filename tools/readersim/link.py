"""One host connection to a reader's device node, with optional pacing.

Paced, the connection moves at most one 64-byte report per millisecond in each
direction (the USB full-speed interrupt limit): reports travel in 1 ms frames on a
fixed grid, each is delivered at the next frame tick after it was sent, and each
direction carries one report per frame. A request and its one-report reply so take
2 ms, whatever the sleeps overshoot. The reply latency is added before the first
report of every reply. Waits are sleeps, never spins.
"""

import math
import socket
import threading
import time

REPORT_PERIOD = 0.001


class Pacing:
    def __init__(self, paced=False, latency_ms=0):
        self.paced = paced
        self.latency = max(latency_ms, 0) / 1000.0
        self.origin = time.monotonic()

    def slot(self, earliest):
        """Sleeps until the first frame tick after now and not before earliest;
        returns the tick used."""
        now = time.monotonic()
        ticks = math.ceil((now - self.origin) / REPORT_PERIOD)
        tick = max(self.origin + ticks * REPORT_PERIOD, earliest)
        delay = tick - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        return tick


class Connection:
    """Per-connection state: the socket, send credit granted to the host, text input."""

    def __init__(self, sock, pacing):
        self.sock = sock
        self.pacing = pacing
        self.credit = 1          # windowed frames the host may still send (1 before any grant)
        self.text = bytearray()  # text command bytes not yet ended by a line feed
        self.open = True
        self.auth = None         # AuthSession of an authorised reader
        self.bad_mac = False     # the replies being sent get a wrong MAC (fault)
        self._next_in = 0.0
        self._next_out = 0.0
        self._latency_due = False
        self.thread = None

    def receive(self):
        """Next report from the host, or None when the connection is gone."""
        try:
            report = self.sock.recv(256)
        except OSError:
            return None
        if not report:
            return None
        if self.pacing.paced:
            self._next_in = self.pacing.slot(self._next_in) + REPORT_PERIOD
        self._latency_due = self.pacing.latency > 0
        return report

    def send(self, report):
        """Sends one 64-byte report; False when the host is gone."""
        if not self.open:
            return False
        if self._latency_due:
            self._latency_due = False
            time.sleep(self.pacing.latency)
        if self.pacing.paced:
            self._next_out = self.pacing.slot(self._next_out) + REPORT_PERIOD
        try:
            self.sock.send(report, socket.MSG_NOSIGNAL)
            return True
        except OSError:
            return False

    def close(self):
        self.open = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def start_thread(target, name):
    thread = threading.Thread(target=target, name=name, daemon=True)
    thread.start()
    return thread
