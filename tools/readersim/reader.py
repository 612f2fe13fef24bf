"""One simulated reader: its memory, its presence on the bus and its protocol side.

Threads: one accept thread per plug, one thread per host connection, one timer per
pending restart. Every handler runs under the reader's lock (self.lock), so frames
from several connections and control requests are handled one at a time, as on the
reader's single processor.
"""

import threading

import authsession
import seam
from flashmodel import FlashMemory
from frames import MAX_PAYLOAD, build_report, parse_host_report
from link import Connection, start_thread
from protocol import Protocol
from state import ReaderState

VENDOR_ID = 0x3C5D
PRODUCT_ID = 0x4A21
AUTHORISED_PRODUCT = 0x4A27   # authorises the host, then seals session frames
CMD_AUTHORISE = 0x14


class Reader:
    def __init__(self, serial, sim, product=PRODUCT_ID, name="Tarsin Reader"):
        self.serial = serial
        self.sim = sim                     # Simulator: frame log, pacing, events, timing
        self.lock = threading.RLock()
        self.state = ReaderState(serial, sim.state_dir)
        self.flash = FlashMemory()
        self.product = product
        self.name = name
        self.node = None
        self.node_mode = seam.NODE_MODE    # mode bits of the node at every plug
        self.connections = []
        self.faults = []
        self.hung = False                  # a "hang" fault fired: nothing is answered
        self.muted = False                 # a "mute" fault armed: frames are taken in, none answered
        self.protocol = Protocol(self)
        self._generation = 0               # bumped by every plug and unplug
        self._restart_timer = None

    # ---- memory -------------------------------------------------------------
    def load_memory(self, overrides, fresh=False):
        """Loads the saved memory; fresh starts from the defaults and a blank flash
        instead and replaces the saved memory at once. Overrides apply to both."""
        with self.lock:
            if fresh:
                self.state.reset()
                self.flash = FlashMemory()
            else:
                self.state.load()
                if self.state.flash_path:
                    self.flash.load(self.state.flash_path)
            for key, value in overrides.items():
                self.state.set(key, value)
            if fresh:
                self.save_memory()
            else:
                self.state.save()

    def save_memory(self):
        with self.lock:
            self.state.save()
            if self.state.flash_path:
                self.flash.save(self.state.flash_path)

    # ---- bus ----------------------------------------------------------------
    @property
    def authorised(self):
        return self.product == AUTHORISED_PRODUCT

    @property
    def plugged(self):
        return self.node is not None

    def plug(self):
        """Puts the reader on the bus; returns the seam node."""
        with self.lock:
            self._cancel_restart()
            if self.node:
                return self.node
            node = seam.Node(self.serial, VENDOR_ID, self.product, self.name, self.node_mode)
            node.plug()
            self.node = node
            self._generation += 1
            self.hung = False
            self.protocol.power_on()
            start_thread(lambda: self._accept_loop(node), "accept-" + self.serial)
            self.sim.log.event(self.serial, "plug", node.hidraw, node.hid_name)
            self.sim.notify({"event": "plugged", "serial": self.serial,
                             "hidraw": node.hidraw, "hid": node.hid_name})
            return node

    def unplug(self, link_first=True, reason="unplug"):
        """Takes the reader off the bus and saves its memory."""
        with self.lock:
            self._cancel_restart()
            node, self.node = self.node, None
            if not node:
                return False
            self._generation += 1
            if link_first:
                node.remove_link()
            for conn in self.connections:
                conn.close()
            self.connections = []
            node.remove()
            self.save_memory()
            self.sim.log.event(self.serial, reason, node.hidraw)
            self.sim.notify({"event": "unplugged", "serial": self.serial, "reason": reason})
            return True

    def restart(self, delay=None):
        """Leaves the bus, and comes back after the restart pause with the same serial."""
        with self.lock:
            if not self.node:
                return False
            self.state.set("restarts", self.state.get("restarts") + 1)
            self.unplug(reason="restart")
            generation = self._generation
            pause = self.sim.restart_delay if delay is None else delay
            timer = threading.Timer(pause, lambda: self._come_back(generation))
            timer.daemon = True
            self._restart_timer = timer
            timer.start()
            return True

    def restart_after_reply(self):
        """Restart as the reader does after a reset request: it answers first, then
        leaves the bus a moment later."""
        generation = self._generation
        timer = threading.Timer(self.sim.reset_delay, lambda: self._reset_now(generation))
        timer.daemon = True
        timer.start()

    def _reset_now(self, generation):
        with self.lock:
            if self._generation == generation and self.node:
                self.restart()

    def _come_back(self, generation):
        with self.lock:
            if self._generation != generation or self.node or self.sim.stopping:
                return
            self._restart_timer = None
            try:
                self.plug()
            except seam.SeamError as e:
                self.sim.log.event(self.serial, "plug-failed", str(e).replace(" ", "_"))

    def _cancel_restart(self):
        if self._restart_timer:
            self._restart_timer.cancel()
            self._restart_timer = None

    def close_connections(self):
        """Closes every host connection but stays on the bus."""
        with self.lock:
            for conn in self.connections:
                conn.close()
            self.connections = []
            self.sim.log.event(self.serial, "close")

    # ---- connections ----------------------------------------------------------
    def _accept_loop(self, node):
        listener = node.listener
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                if self.node is not node:
                    sock.close()
                    return
                conn = Connection(sock, self.sim.pacing)
                if self.authorised:
                    conn.auth = authsession.AuthSession(self.serial, self.sim.keys)
                self.connections.append(conn)
                self.sim.log.event(self.serial, "open", len(self.connections))
                conn.thread = start_thread(lambda c=conn: self._serve(c),
                                           "conn-" + self.serial)

    def _serve(self, conn):
        while conn.open:
            report = conn.receive()
            if report is None:
                break
            with self.lock:
                if not conn.open:
                    break
                if conn.auth is not None:
                    report = self._unseal(conn, report)
                    if report is None:
                        continue
                frame, problem = parse_host_report(report)
                if frame is None:
                    self.sim.log.event(self.serial, "bad-report", problem.replace(" ", "_"))
                    continue
                self.sim.log.frame(self.serial, False, frame.code, frame.channel, frame.payload)
                if self.muted:
                    continue
                if conn.auth is not None and report[1] == CMD_AUTHORISE:
                    self._authorise(conn, report[1:])
                    continue
                self.protocol.handle(conn, frame)
                conn.bad_mac = False
        with self.lock:
            if conn in self.connections:
                self.connections.remove(conn)
                conn.close()
                self.sim.log.event(self.serial, "closed-by-host")

    def send(self, conn, code, payload=b"", length_byte=None):
        """Sends one frame to the host on conn (caller holds the lock); sealed when
        it is a session command of an authorised session."""
        report = build_report(code, payload, length_byte=length_byte)
        wire = report
        auth = conn.auth
        if auth is not None and auth.open and authsession.is_session_command(code):
            if len(payload) > self.payload_limit(conn):
                self.sim.log.event(self.serial, "session-overflow", code, len(payload))
            wire, sequence = auth.seal(report, conn.bad_mac)
            self.sim.log.event(self.serial, "sealed", "R>H", code, "seq=%d" % sequence,
                               "bad-mac" if conn.bad_mac else "")
        if conn.send(wire):
            self.sim.log.frame(self.serial, True, code, 0, report[2:2 + min(report[1], 62)])

    def send_raw(self, conn, report):
        """Sends a handshake report as it stands (caller holds the lock)."""
        if conn.send(report):
            self.sim.log.frame(self.serial, True, report[0] & 63, report[0] >> 6,
                               report[2:2 + min(report[1], 62)])

    def payload_limit(self, conn):
        """Payload bytes one frame to the host can carry on this connection."""
        if conn.auth is not None and conn.auth.open:
            return authsession.SESSION_PAYLOAD
        return MAX_PAYLOAD

    # ---- authorised session -------------------------------------------------------
    def _unseal(self, conn, report):
        """The plain 65-byte report of a host report; None when it is dropped."""
        data = report[1:]
        if len(report) != 65 or report[0] != 0 or not authsession.is_session_command(data[0]):
            return report
        code = data[0] & 63
        if not conn.auth.open:
            self.sim.log.event(self.serial, "not-authorised", code)
            return None
        plain, sequence = conn.auth.open_frame(data)
        if plain is None:
            self.sim.log.event(self.serial, "bad-mac", "H>R", code, "seq=%d" % sequence)
            return None
        self.sim.log.event(self.serial, "sealed", "H>R", code, "seq=%d" % sequence)
        return b"\0" + plain

    def _authorise(self, conn, data):
        """Start authorise (sub-command 0x11) and challenge response (0x17)."""
        sub = data[2]
        step = {authsession.SUB_START: "start", authsession.SUB_RESPONSE: "response"}.get(sub)
        if step is None:
            self.sim.log.event(self.serial, "auth-fail", "sub-command", sub)
            return
        actions = self.fired("auth", step)
        if self.protocol.act_before_reply(conn, actions):
            return
        if step == "start":
            challenge = conn.auth.challenge_frame()
            if challenge is None:
                self.sim.log.event(self.serial, "auth-fail", "no-keys")
                return
            self.send_raw(conn, challenge)
            return
        host_random, why = conn.auth.check_response(data)
        if host_random is None:
            self.sim.log.event(self.serial, "auth-fail", why)
            return
        self.send_raw(conn, conn.auth.answer_frame(host_random, "wrong-mac" in actions,
                                                   "swapped" in actions))
        self.sim.log.event(self.serial, "authorised")

    # ---- faults ---------------------------------------------------------------
    def add_fault(self, fault):
        with self.lock:
            if fault.kind == "now":
                self.fire_now(fault.action)
                return
            self.faults.append(fault)
            if fault.action == "mute":
                self.muted = True  # never used up: it holds until the faults are cleared
            self.sim.log.event(self.serial, "fault-armed", fault.spec().replace(" ", "_"))

    def clear_faults(self):
        with self.lock:
            self.faults = []
            self.hung = False
            self.muted = False

    def never_credit(self):
        return any(f.action == "never-credit" for f in self.faults)

    def fired(self, kind, value):
        """Actions of the faults that fire on this arrival (each fault counts it)."""
        actions = []
        for fault in list(self.faults):
            if fault.kind and fault.matches(kind, value):
                actions.append(fault.action)
                self.sim.log.event(self.serial, "fault", fault.action, "%s:%s" % (kind, value))
                self.sim.notify({"event": "fault", "serial": self.serial,
                                 "action": fault.action, "trigger": "%s:%s" % (kind, value)})
                if fault.used_up():
                    self.faults.remove(fault)
        if "hang" in actions:
            self.hung = True
        return actions

    def fire_now(self, action):
        """Faults that act at once: leave the bus, restart, close, malformed frames."""
        if action == "unplug":
            self.unplug(reason="unplug-fault")
        elif action == "restart":
            self.restart()
        elif action == "close":
            self.close_connections()
        elif action.startswith("malformed:"):
            for conn in list(self.connections):
                self.protocol.send_malformed(conn, action.split(":", 1)[1])
        elif action == "end-session":
            for conn in list(self.connections):
                if conn.auth is not None:
                    conn.auth.end()
                    self.send_raw(conn, authsession.session_end_frame())
        else:
            raise ValueError(action + " cannot fire now")

