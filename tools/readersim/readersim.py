#!/usr/bin/env python3
"""Simulated reader: plays one or more readers over the HID seam.

Standalone (a service engineer beside the wizard):
    ZIV_SYSFS_ROOT=/tmp/sim/sys ZIV_DEV_ROOT=/tmp/sim/dev \\
        python3 tools/readersim/readersim.py --plug SN0001 --set version=2.2.9
Under test control (--control): JSON requests on standard input, one per line, and
JSON replies and events on standard output; end of input stops the simulator.
See README.md beside this file.
"""

import argparse
import base64
import json
import os
import re
import signal
import sys
import threading

import faults
import seam
import sessioncrypto
from frames import FrameLog
from link import Pacing
from reader import PRODUCT_ID, Reader

DEFAULT_RESTART_DELAY = 1.5   # seconds off the bus during a restart (times RYN_TIME_SCALE)
DEFAULT_RESET_DELAY = 0.02    # from the reset reply to leaving the bus
MIN_RESTART_DELAY = 0.05


def time_scale():
    try:
        value = float(os.environ.get("RYN_TIME_SCALE", "1"))
    except ValueError:
        return 1.0
    return value if value > 0 else 1.0


class Simulator:
    def __init__(self, state_dir=None, frame_log=None, pacing=None, restart_delay=None,
                 out=None, full_log=False, log_frames=True, keys=None):
        self.state_dir = state_dir
        # Raw development keys of authorised readers (sessioncrypto.load_keys), or None.
        self.keys = keys
        if state_dir:
            os.makedirs(state_dir, exist_ok=True)
        self.log = FrameLog(frame_log, brief=not full_log, frames=log_frames)
        self.pacing = pacing or Pacing()
        self.restart_delay = restart_delay if restart_delay is not None else max(
            DEFAULT_RESTART_DELAY * time_scale(), MIN_RESTART_DELAY)
        self.reset_delay = DEFAULT_RESET_DELAY
        self.readers = {}
        self.stopping = False
        self._out = out
        self._out_lock = threading.Lock()
        self._lock = threading.Lock()

    # ---- output -----------------------------------------------------------------
    def emit(self, obj):
        if not self._out:
            return
        with self._out_lock:
            self._out.write(json.dumps(obj) + "\n")
            self._out.flush()

    def notify(self, event):
        self.emit(event)

    # ---- readers ----------------------------------------------------------------
    def reader(self, serial, create=False, product=PRODUCT_ID):
        with self._lock:
            found = self.readers.get(serial)
            if found is None and create:
                found = Reader(serial, self, product)
                self.readers[serial] = found
        if found is None:
            raise ValueError("no reader " + serial)
        return found

    def plug(self, serial, overrides=None, product=PRODUCT_ID, fault_list=(), node_mode=None,
             fresh=False):
        """Faults are armed and the node mode set before the reader goes on the bus.
        fresh: a reader that is not on the bus forgets its saved memory."""
        if not serial or not re.fullmatch(r"[A-Za-z0-9._-]{1,32}", serial):
            raise ValueError("serial must be 1-32 characters of A-Z a-z 0-9 . _ -")
        reader = self.reader(serial, create=True, product=product)
        with reader.lock:
            for fault in fault_list:
                reader.add_fault(fault)
            if node_mode is not None:
                reader.node_mode = node_mode
            if not reader.plugged:
                reader.product = product
                reader.load_memory(overrides or {}, fresh)
            else:
                for key, value in (overrides or {}).items():
                    reader.state.set(key, value)
            return reader.plug()

    def stop(self):
        self.stopping = True
        for reader in list(self.readers.values()):
            reader.unplug(reason="stop")
            reader.save_memory()
        self.log.close()


# ---- control requests ------------------------------------------------------------
def _node_mode(text):
    mode = int(str(text), 8)
    if not 0 <= mode <= 0o777:
        raise ValueError("node mode out of range: %s" % text)
    return mode


def _node_mode_arg(text):
    try:
        return _node_mode(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e))


def _op_plug(sim, req):
    node_mode = req.get("node_mode")
    node = sim.plug(req["serial"], req.get("state") or {},
                    int(str(req.get("product", "%X" % PRODUCT_ID)), 16),
                    [faults.parse(spec) for spec in req.get("faults") or []],
                    None if node_mode is None else _node_mode(node_mode))
    return {"hidraw": node.hidraw, "hid": node.hid_name}


def _op_unplug(sim, req):
    return {"was_plugged": sim.reader(req["serial"]).unplug(
        link_first=req.get("order", "link-first") != "io-first")}


def _op_restart(sim, req):
    delay = req.get("delay_ms")
    if not sim.reader(req["serial"]).restart(None if delay is None else delay / 1000.0):
        raise ValueError("reader is not plugged")
    return {}


def _op_set(sim, req):
    reader = sim.reader(req["serial"])
    with reader.lock:
        reader.state.set(req["key"], req["value"])
    return {}


def _op_get(sim, req):
    return {"value": sim.reader(req["serial"]).state.text(req["key"])}


def _op_state(sim, req):
    reader = sim.reader(req["serial"])
    with reader.lock:
        values = dict(reader.state.values)
    values["serial"] = reader.serial
    values["plugged"] = reader.plugged
    values["hidraw"] = reader.node.hidraw if reader.node else ""
    return {"state": values}


def _op_fault(sim, req):
    sim.reader(req["serial"]).add_fault(faults.parse(req["spec"]))
    return {}


def _op_clear_faults(sim, req):
    sim.reader(req["serial"]).clear_faults()
    return {}


def _op_pacing(sim, req):
    sim.pacing.paced = bool(req.get("paced", False))
    sim.pacing.latency = max(int(req.get("latency_ms", 0)), 0) / 1000.0
    return {}


def _op_pace_stats(sim, req):
    """How late the paced link ran since the last reset; reset: start afresh."""
    result = sim.pacing.stats.summary(sim.pacing.origin)
    if req.get("reset"):
        sim.pacing.stats.reset()
    return result


def _op_flash_write(sim, req):
    reader = sim.reader(req["serial"])
    data = base64.b64decode(req["data"]) if "data" in req else _read_file(req["path"])
    with reader.lock:
        if not reader.flash.write_raw(int(req["address"]), data):
            raise ValueError("range outside the flash")
    return {"length": len(data)}


def _op_flash_read(sim, req):
    reader = sim.reader(req["serial"])
    with reader.lock:
        data = reader.flash.read(int(req["address"]), int(req["length"]))
    return {"data": base64.b64encode(data).decode("ascii")}


def _op_preload_ui(sim, req):
    """Writes the UI data area of a firmware image at the reader's UI header location."""
    import imagelayout
    image = _read_file(req["path"])
    area = imagelayout.ui_data_area(image)
    reader = sim.reader(req["serial"])
    with reader.lock:
        if not reader.flash.write_raw(reader.state.get("ui_header_location"), area):
            raise ValueError("UI data area does not fit the flash")
    return {"length": len(area)}


def _op_log_count(sim, req):
    return {"count": sim.log.count()}


OPS = {
    "plug": _op_plug, "unplug": _op_unplug, "restart": _op_restart, "set": _op_set,
    "get": _op_get, "state": _op_state, "fault": _op_fault, "clear_faults": _op_clear_faults,
    "pacing": _op_pacing, "pace_stats": _op_pace_stats, "flash_write": _op_flash_write, "flash_read": _op_flash_read,
    "preload_ui": _op_preload_ui, "log_count": _op_log_count,
}


def _read_file(path):
    with open(path, "rb") as f:
        return f.read()


def _answer(sim, req, result=None, error=None):
    reply = {"id": req.get("id"), "ok": error is None}
    if error is not None:
        reply["error"] = error
    else:
        reply.update(result or {})
    sim.emit(reply)


def _wait_log(sim, req):
    """Waits in its own thread, so other requests go on meanwhile."""
    try:
        regex = re.compile(req["pattern"])
    except (re.error, KeyError) as e:
        _answer(sim, req, error="bad pattern: %s" % e)
        return
    found = sim.log.wait_for(regex, max(req.get("timeout_ms", 5000), 0) / 1000.0,
                             int(req.get("from", 0)))
    if found is None:
        _answer(sim, req, error="timeout")
    else:
        _answer(sim, req, {"index": found[0], "line": found[1]})


def handle_request(sim, line):
    try:
        req = json.loads(line)
        if not isinstance(req, dict):
            raise ValueError("a request is a JSON object")
    except ValueError as e:
        sim.emit({"id": None, "ok": False, "error": "bad request: %s" % e})
        return True
    op = req.get("op")
    if op == "quit":
        _answer(sim, req)
        return False
    if op == "wait_log":
        threading.Thread(target=_wait_log, args=(sim, req), daemon=True).start()
        return True
    handler = OPS.get(op)
    if handler is None:
        _answer(sim, req, error="unknown op %s" % op)
        return True
    try:
        _answer(sim, req, handler(sim, req))
    except (KeyError, ValueError, TypeError, OSError, seam.SeamError) as e:
        _answer(sim, req, error="%s: %s" % (type(e).__name__, e))
    return True


def control_loop(sim):
    sim.emit({"event": "ready", "pid": os.getpid()})
    for line in sys.stdin:
        if line.strip() and not handle_request(sim, line):
            break


# ---- command line ------------------------------------------------------------------
def parse_args(argv):
    p = argparse.ArgumentParser(description="Simulated reader over the HID seam.")
    p.add_argument("--plug", action="append", default=[], metavar="SERIAL",
                   help="plug a reader with this serial number at start (repeatable)")
    p.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                   help="initial state of the readers of --plug (repeatable)")
    p.add_argument("--product", default="%X" % PRODUCT_ID, help="USB product id (hex)")
    p.add_argument("--fresh", action="store_true",
                   help="start the readers of --plug afresh: default memory and blank flash, "
                        "replacing their saved memory (--set values still apply)")
    p.add_argument("--state-dir", help="folder of the readers' memory "
                   "(default: $XDG_STATE_HOME/readersim or ~/.local/state/readersim)")
    p.add_argument("--frame-log", help="frame log file (appended)")
    p.add_argument("--full-frame-log", action="store_true",
                   help="log every byte of bulk data frames (17, 24, 31, 61)")
    p.add_argument("--no-frames", action="store_true",
                   help="log commands and events only, no frames (benchmarks)")
    p.add_argument("--fault", action="append", default=[], metavar="SPEC",
                   help="fault for the readers of --plug (repeatable)")
    p.add_argument("--fault-file", help="file of fault specs, one per line")
    p.add_argument("--node-mode", metavar="OCTAL", type=_node_mode_arg,
                   help="mode bits of the readers' nodes (default 666; 000: a node the user "
                        "may not open, as without the udev rule)")
    p.add_argument("--pace", action="store_true",
                   help="one 64-byte report per millisecond in each direction")
    p.add_argument("--latency-ms", type=int, default=0, help="delay before each reply")
    p.add_argument("--restart-delay-ms", type=int,
                   help="pause off the bus during a restart (default 1500 x RYN_TIME_SCALE)")
    p.add_argument("--keys", metavar="FILE",
                   help="raw development keys of authorised readers (product 4A27): four "
                        "lines of 32 hex digits, auth-enc, auth-mac, sess-enc, sess-mac")
    p.add_argument("--control", action="store_true",
                   help="JSON requests on stdin, replies and events on stdout")
    return p.parse_args(argv)


def default_state_dir():
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, "readersim")


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    overrides = {}
    for item in args.set:
        key, sep, value = item.partition("=")
        if not sep:
            sys.exit("--set needs KEY=VALUE: " + item)
        overrides[key] = value
    try:
        fault_list = [faults.parse(spec) for spec in args.fault]
        if args.fault_file:
            fault_list += faults.parse_file(args.fault_file)
    except (ValueError, OSError) as e:
        sys.exit("bad fault: %s" % e)
    keys = None
    if args.keys:
        try:
            keys = sessioncrypto.load_keys(args.keys)
        except (ValueError, OSError) as e:
            sys.exit("bad keys: %s" % e)
    restart = None if args.restart_delay_ms is None else args.restart_delay_ms / 1000.0
    sim = Simulator(args.state_dir or default_state_dir(), args.frame_log,
                    Pacing(args.pace, args.latency_ms), restart,
                    sys.stdout if args.control else None, args.full_frame_log,
                    not args.no_frames, keys)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda *_: sys.exit(0))
    try:
        for serial in args.plug:
            node = sim.plug(serial, overrides, int(args.product, 16),
                            [faults.parse(fault.spec()) for fault in fault_list], args.node_mode,
                            args.fresh)
            print("plugged %s as %s (%s)" % (serial, node.hidraw, node.hid_name),
                  file=sys.stderr)
        if args.control:
            control_loop(sim)
        else:
            print("running; Ctrl-C unplugs the readers and ends", file=sys.stderr)
            threading.Event().wait()
    except (KeyboardInterrupt, SystemExit):
        pass
    except (ValueError, seam.SeamError) as e:
        print("readersim: %s" % e, file=sys.stderr)
        sim.stop()
        return 1
    sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
