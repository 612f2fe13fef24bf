"""One host connection to a reader's device node, with optional pacing.

Paced, the connection moves at most one 64-byte report per millisecond in each
direction (the USB full-speed interrupt limit): reports travel in 1 ms frames on a
fixed grid, each is delivered at the next frame tick after it was sent, and each
direction carries one report per frame. A request and its one-report reply so take
2 ms, whatever the sleeps overshoot. The reply latency is added before the first
report of every reply. Waits are sleeps, never spins.

Paced, the link also counts how late it ran (PaceStats), for the benchmarks to tell
the reader's own lateness and the machine's wake-up tail from the host's time.
"""

import math
import socket
import threading
import time

REPORT_PERIOD = 0.001


class PaceStats:
    """How late the paced link ran, counted in place (no allocation per report):
    each sleep's overshoot past its tick in a histogram of 10 us steps; the ticks
    by which replies' first reports missed the tick after their request's, with
    those where the sleep to the request's tick alone overshot a whole period (the
    machine woke the reader too late, not the reader's own work); and the whole
    periods by which the sleep to a reply's tick overshot (the reply reaches the
    host that much later although it kept its tick).
    Connections share one count (without a lock: figures, not state), so it is
    exact while one connection moves data at a time, as in the benchmarks."""

    STEP_US = 10
    BINS = 10000  # up to 100 ms; later wake-ups count in the last bin

    def __init__(self):
        self.reset()

    def reset(self):
        self.late_histogram = [0] * self.BINS
        self.sleeps = 0
        self.max_late = 0.0
        self.replies = 0
        self.reply_ticks_lost = 0
        self.reply_ticks_lost_waking = 0
        self.reply_send_ticks_late = 0

    def slept(self, late):
        self.sleeps += 1
        self.late_histogram[min(int(late * 1e6) // self.STEP_US, self.BINS - 1)] += 1
        if late > self.max_late:
            self.max_late = late

    def late_percentile_us(self, q):
        """Upper edge of the histogram step holding the q-quantile of the overshoots."""
        wanted = q * self.sleeps
        seen = 0
        for step, count in enumerate(self.late_histogram):
            seen += count
            if count and seen >= wanted:
                return (step + 1) * self.STEP_US
        return 0

    def summary(self, origin):
        return {"origin": origin, "sleeps": self.sleeps,
                "late_median_us": self.late_percentile_us(0.5),
                "late_p99_us": self.late_percentile_us(0.99),
                "late_max_us": round(self.max_late * 1e6, 1),
                "replies": self.replies, "reply_ticks_lost": self.reply_ticks_lost,
                "reply_ticks_lost_waking": self.reply_ticks_lost_waking,
                "reply_send_ticks_late": self.reply_send_ticks_late}


class Pacing:
    def __init__(self, paced=False, latency_ms=0):
        self.paced = paced
        self.latency = max(latency_ms, 0) / 1000.0
        self.origin = time.monotonic()
        self.stats = PaceStats()

    def slot(self, earliest):
        """Sleeps until the first frame tick after now and not before earliest;
        returns the tick used and how late the sleep woke past it."""
        now = time.monotonic()
        ticks = math.ceil((now - self.origin) / REPORT_PERIOD)
        tick = max(self.origin + ticks * REPORT_PERIOD, earliest)
        delay = tick - time.monotonic()
        late = 0.0
        if delay > 0:
            time.sleep(delay)
            late = max(time.monotonic() - tick, 0.0)
            self.stats.slept(late)
        return tick, late

    def replied(self, request_tick, request_late, reply_tick, reply_late):
        """Counts a reply whose first report left at reply_tick, reply_late after
        it; its request was taken at request_tick, request_late after it."""
        stats = self.stats
        stats.replies += 1
        stats.reply_send_ticks_late += int(reply_late / REPORT_PERIOD)
        lost = round((reply_tick - request_tick) / REPORT_PERIOD) - 1
        if lost > 0:
            stats.reply_ticks_lost += lost
            if request_late >= REPORT_PERIOD:
                stats.reply_ticks_lost_waking += lost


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
        self._request = None     # paced: (tick, overshoot) of the request not yet answered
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
            tick, late = self.pacing.slot(self._next_in)
            self._next_in = tick + REPORT_PERIOD
            self._request = (tick, late)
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
            tick, late = self.pacing.slot(self._next_out)
            self._next_out = tick + REPORT_PERIOD
            if self._request:
                self.pacing.replied(self._request[0], self._request[1], tick, late)
                self._request = None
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
