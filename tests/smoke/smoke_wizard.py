#!/usr/bin/env python3
"""Smoke run of the real wizard program under Xvfb.

Starts a private X server, the local HTTPS logging service of the reporting tests,
a simulated reader that needs the upgrade, and ryn_wizard (xcb). Clicks through
Welcome, Connect (where the reader is plugged in), Ready, Upgrading and Success with
the mouse, saves a picture of the screen on each page into --screens, clicks Finish,
and checks the log, status.json and the report the service received.

--scenario signal: in the middle of the firmware download a SIGHUP is ignored and
a SIGTERM ends the wizard with 143, a failure report on disk and the reader's resume
record; a second start then finishes the upgrade through the resume path.

Exit 0 on success, 1 on a failure, 77 (skipped) when a needed tool is missing.
Every wait is bounded. Every process started here is ended here, by its own id.
"""
import argparse
import base64
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
TIME_SCALE = "0.1"
SERIAL = "SN0001"
OLD_VERSION = "2.2.13"
NEW_VERSION = "2.4.8"
BUTTON_AREA = (232, 232, 232)  # the frame's button row background
IPC_FOLDER = ("machine-run", "lock")
LOCK_FOLDER = ("machine-run", "lock", "Kestor Halvane", "dEZE")
# Lines of a run without the upgrade mutex or without lock files.
LOCK_TROUBLE = ("Failed to get VRT lock", "running without file based resource locks", "Unable to create")


class Failure(Exception):
    pass


def log(text):
    print("[smoke %6.1fs] %s" % (time.monotonic() - START, text), flush=True)


START = time.monotonic()


def wait_for(what, condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run(args, env, timeout=20):
    done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, text=True)
    if done.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr.strip()))
    return done.stdout


# ---------------------------------------------------------------- screen pictures

class Screen:
    """The X server's frame buffer (Xvfb -fbdir keeps it as an XWD file)."""

    def __init__(self, path):
        self.path = path

    def grab(self):
        with open(self.path, "rb") as f:
            data = f.read()
        if len(data) < 100:
            raise Failure("frame buffer file too short")
        h = struct.unpack(">25I", data[:100])
        header, width, height, byte_order, bpp, stride, colours = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
        if bpp != 32 or byte_order != 0:
            raise Failure("unexpected frame buffer format: %d bits, byte order %d" % (bpp, byte_order))
        start = header + 12 * colours
        pixels = data[start:start + stride * height]
        if len(pixels) != stride * height:
            raise Failure("frame buffer file truncated")
        return Picture(width, height, stride, pixels)

    def settled(self, timeout=2.0):
        """A picture once two grabs 150 ms apart agree (or the last one at the deadline)."""
        previous = self.grab()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.15)
            current = self.grab()
            if current.pixels == previous.pixels:
                return current
            previous = current
        return previous


class Picture:
    def __init__(self, width, height, stride, pixels):
        self.width, self.height, self.stride, self.pixels = width, height, stride, pixels

    def rgb(self, x, y):
        i = y * self.stride + 4 * x
        return self.pixels[i + 2], self.pixels[i + 1], self.pixels[i]

    def save_png(self, path):
        rows = bytearray()
        for y in range(self.height):
            line = self.pixels[y * self.stride:y * self.stride + 4 * self.width]
            rgb = bytearray(3 * self.width)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows += b"\0" + rgb

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        head = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
                    + chunk(b"IEND", b""))


def find_buttons(picture, window):
    """Centres of the push buttons in the window's button row, left to right.

    The row is the band of button-area grey at the window's left edge; along its
    middle line every stretch of other colour is a button (its face and border)."""
    wx, wy, ww, wh = window
    edge = wx + 6
    band = [y for y in range(wy + wh // 2, min(wy + wh, picture.height)) if picture.rgb(edge, y) == BUTTON_AREA]
    if len(band) < 10:
        return []
    middle = (band[0] + band[-1]) // 2
    buttons, run_start = [], None
    for x in range(wx + 1, min(wx + ww, picture.width)):
        inside = picture.rgb(x, middle) != BUTTON_AREA
        if inside and run_start is None:
            run_start = x
        elif not inside and run_start is not None:
            if x - run_start >= 30:
                buttons.append(((run_start + x) // 2, middle))
            run_start = None
    return buttons


# ---------------------------------------------------------------- the run

class SmokeRun:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.processes = []
        self.shots = 0
        os.makedirs(args.screens, exist_ok=True)
        for old in os.listdir(args.screens):
            if old.endswith(".png"):
                os.remove(os.path.join(args.screens, old))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, args, env=None, **kwargs):
        process = subprocess.Popen(args, env=env, **kwargs)
        self.processes.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                if process.stdin:
                    try:
                        process.stdin.close()
                    except OSError:
                        pass
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=10)

    # -- the logging service

    def make_certificates(self):
        certs = self.path("certs")
        os.makedirs(certs)
        openssl = lambda *a: run(["openssl"] + list(a), None, timeout=60)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *ec, "-keyout", certs + "/ca.key", "-out", certs + "/ca.pem", "-days", "2",
                "-subj", "/CN=Ryn Smoke CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        with open(certs + "/server.ext", "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
        openssl("req", *ec, "-keyout", certs + "/server.key", "-out", certs + "/server.csr", "-subj", "/CN=server")
        openssl("x509", "-req", "-in", certs + "/server.csr", "-CA", certs + "/ca.pem", "-CAkey", certs + "/ca.key",
                "-CAcreateserial", "-days", "2", "-out", certs + "/server.pem", "-extfile", certs + "/server.ext")
        return certs

    def start_logging_service(self):
        certs = self.make_certificates()
        self.requests = self.path("requests")
        os.makedirs(self.requests)
        server = self.start([sys.executable, os.path.join(self.args.source, "tests/reporting/https_server.py"),
                             "--mode", "200", "--record", self.requests,
                             "--cert", certs + "/server.pem", "--key", certs + "/server.key"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = read_line(server.stdout, 20, "the logging service's port")
        match = re.match(rb"PORT (\d+)", line)
        if not match:
            raise Failure("logging service said %r" % line)
        return "https://127.0.0.1:%s" % match.group(1).decode(), certs + "/ca.pem"

    # -- the X server

    def start_x(self):
        fbdir = self.path("fb")
        os.makedirs(fbdir)
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-fbdir", fbdir,
                    "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(self.path("xvfb.log"), "w"))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            number = read_line(reader, 30, "Xvfb's display number").strip()
        if not number.isdigit():
            raise Failure("Xvfb gave no display number (see %s)" % self.path("xvfb.log"))
        self.screen = Screen(os.path.join(fbdir, "Xvfb_screen0"))
        return ":" + number.decode()

    # -- environment, reader, wizard

    def environment(self, display, url, ca_file):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "ZIV_", "RYN_", "QT_"))}
        folders = {"HOME": "home", "TMPDIR": "tmp", "XDG_RUNTIME_DIR": "run", "XDG_CONFIG_HOME": "home/.config",
                   "XDG_DATA_HOME": "home/.local/share", "XDG_CACHE_HOME": "home/.cache",
                   "XDG_STATE_HOME": "home/.local/state", "ZIV_SYSFS_ROOT": "sys", "ZIV_DEV_ROOT": "dev"}
        for name, folder in folders.items():
            env[name] = self.path(folder)
            os.makedirs(env[name], exist_ok=True)
        # As on a machine after boot, nobody has made the lock folders: the wizard does.
        env["ZIV_IPC_DIR"] = self.path(*IPC_FOLDER)
        env["ZIV_LOCK_DIR"] = self.path(*LOCK_FOLDER)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        # The computer runs on mains power, so no power box interrupts the flow.
        supply = self.path("sys/class/power_supply/AC")
        os.makedirs(supply)
        for name, text in (("type", "Mains\n"), ("online", "1\n")):
            with open(os.path.join(supply, name), "w") as f:
                f.write(text)
        env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "RYN_TIME_SCALE": TIME_SCALE,
                    "DBUS_SESSION_BUS_ADDRESS": "disabled:", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                    "RYN_LOGGING_URL": url, "RYN_EXTRA_CA_FILE": ca_file})
        return env

    def start_reader_sim(self, env):
        self.sim = self.start([sys.executable, os.path.join(self.args.source, "tools/readersim/readersim.py"),
                               "--control", "--state-dir", self.path("readersim"),
                               "--frame-log", self.path("frames.log")],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.sim_id = 0
        wait_event = lambda: json.loads(read_line(self.sim.stdout, 20, "the simulator"))
        if wait_event().get("event") != "ready":
            raise Failure("the simulator did not report ready")

    def sim_request(self, **request):
        self.sim_id += 1
        request["id"] = self.sim_id
        self.sim.stdin.write(json.dumps(request).encode() + b"\n")
        self.sim.stdin.flush()
        deadline = time.monotonic() + 20
        while True:
            reply = json.loads(read_line(self.sim.stdout, max(0.1, deadline - time.monotonic()), request["op"]))
            if reply.get("id") == self.sim_id:
                if not reply.get("ok"):
                    raise Failure("simulator %s: %s" % (request["op"], reply.get("error")))
                return reply

    def start_wizard(self, env):
        wizard_env = dict(env)
        # Qt's xcb and font libraries keep allocations until exit by design.
        options = [o for o in wizard_env.get("ASAN_OPTIONS", "").split(":") if o]
        wizard_env["ASAN_OPTIONS"] = ":".join(options + ["detect_leaks=0"])
        self.wizard_out = open(self.path("wizard.out"), "w")
        self.wizard = self.start([self.args.wizard], env=wizard_env, stdout=self.wizard_out,
                                 stderr=subprocess.STDOUT)
        self.log_path = self.path("tmp", "KIV_RYN.log")
        self.env = env
        window = wait_for("the wizard's window", self.find_window, 60, 0.2)
        self.window_id = window
        log("wizard window %s at %s" % (window, self.geometry()))

    def find_window(self):
        if self.wizard.poll() is not None:
            raise Failure("the wizard ended early with %s" % self.wizard.returncode)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.wizard.pid)],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=20)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def geometry(self):
        text = run(["xdotool", "getwindowgeometry", "--shell", self.window_id], self.env)
        values = dict(line.split("=", 1) for line in text.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def log_text(self):
        """The log of the current wizard run (an earlier run's lines are skipped)."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()[getattr(self, "log_start", 0):]
        except FileNotFoundError:
            return ""

    def pages_moved(self):
        return re.findall(r"Moving to page (\d+)", self.log_text())

    def wait_page(self, page, timeout):
        wait_for("page %d" % page, lambda: self.pages_moved()[-1:] == [str(page)], timeout, 0.1)

    def shot(self, name, buttons=None):
        """Saves the screen once the page's row shows `buttons` buttons (its last paint)."""
        if buttons is not None:
            wait_for("%d buttons on the %s page" % (buttons, name),
                     lambda: len(find_buttons(self.screen.grab(), self.geometry())) == buttons, 20, 0.1)
        self.shots += 1
        path = os.path.join(self.args.screens, "%d-%s.png" % (self.shots, name))
        self.screen.settled().save_png(path)
        log("screenshot %s" % path)

    # -- the service dialog

    def find_service_dialog(self):
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.wizard.pid),
                                "--name", "^Debug$"], env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, timeout=20)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def open_service_dialog(self):
        """Ctrl+Shift+D on the wizard's window; waits for the dialog "Debug" to show."""
        run(["xdotool", "windowfocus", "--sync", self.window_id], self.env)
        run(["xdotool", "key", "ctrl+shift+d"], self.env)
        self.dialog_id = wait_for("the service dialog", self.find_service_dialog, 20, 0.1)
        text = run(["xdotool", "getwindowgeometry", "--shell", self.dialog_id], self.env)
        values = dict(line.split("=", 1) for line in text.split())
        self.dialog_geometry = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        if self.dialog_geometry[2:] != (400, 700):
            raise Failure("the service dialog is %dx%d, not 400x700" % self.dialog_geometry[2:])
        log("service dialog %s at %s" % (self.dialog_id, self.dialog_geometry))
        self.service_picture = self.screen.settled().pixels

    def click_in_dialog(self, dx, dy, what):
        """Clicks at (dx, dy) inside the dialog (negative: from its right or bottom edge)."""
        x, y, w, h = self.dialog_geometry
        log("click on %s" % what)
        click(x + (dx if dx >= 0 else w + dx), y + (dy if dy >= 0 else h + dy), self.env)

    def close_service_dialog(self):
        self.click_in_dialog(200, 25, "Close")
        wait_for("the service dialog to close", lambda: self.find_service_dialog() is None, 20, 0.1)

    # -- input

    def click_button(self, index, count, page_after, what, timeout=30):
        """Clicks button `index` of a row of `count` until the wizard moves to `page_after`.

        A click on a button that is still disabled does nothing; it is repeated once
        the log shows that the page has not moved."""
        moves = len(self.pages_moved())
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            buttons = find_buttons(self.screen.grab(), self.geometry())
            if len(buttons) == count:
                x, y = buttons[index]
                click(x, y, self.env)
                try:
                    wait_for("the click on %s" % what,
                             lambda: len(self.pages_moved()) > moves, min(2.0, max(0.1, deadline - time.monotonic())))
                except Failure:
                    continue
                moved = self.pages_moved()[moves:]
                if moved[0] != str(page_after):
                    raise Failure("%s led to page %s, not %d" % (what, moved[0], page_after))
                return
            time.sleep(0.1)
        raise Failure("%s never moved the wizard to page %d (buttons seen: %s)"
                      % (what, page_after, find_buttons(self.screen.grab(), self.geometry())))

    # -- the flow

    def run(self):
        url, ca_file = self.start_logging_service()
        display = self.start_x()
        env = self.environment(display, url, ca_file)
        log("X display %s, logging service %s, folder %s" % (display, url, self.root))
        self.start_reader_sim(env)
        self.start_wizard(env)

        # Welcome: Help | Next Cancel. Next waits for the machine-wide upgrade lock.
        wait_for("the Welcome page", lambda: "Application Version" in self.log_text(), 30)
        self.shot("welcome", 3)
        # The service dialog (Ctrl+Shift+D) opens over the wizard; Close hides it.
        self.open_service_dialog()
        self.shot("service-mock-reader")
        self.close_service_dialog()
        self.click_button(1, 3, 1, "Next on Welcome")

        # Connect: Help | Back Next Cancel; Next waits for a reader.
        self.shot("connect", 4)
        self.sim_request(op="plug", serial=SERIAL, state={"version": OLD_VERSION})
        self.click_button(2, 4, 2, "Next on Connect")

        self.shot("ready", 4)
        # Again, on its second page, which shows the reader that arrived meanwhile.
        self.open_service_dialog()
        self.click_in_dialog(100, -27, "the Test Options header")
        wait_for("the Test Options page",
                 lambda: self.screen.grab().pixels != self.service_picture, 10, 0.1)
        self.shot("service-test-options")
        self.close_service_dialog()
        self.click_button(2, 4, 3, "Next on Ready")

        # Upgrading: a picture once the firmware goes over, unless the page is gone by then.
        wait_for("the firmware download", lambda: "Firmware update in progress" in self.log_text()
                 or self.pages_moved()[-1] != "3", 90, 0.1)
        if self.pages_moved()[-1] == "3":
            self.shot("upgrading")
        self.wait_page(4, 200)
        self.shot("success", 2)

        # Success: Help | Finish. Finish ends the program.
        self.click_finish()
        self.check_outcome()

    def run_signal(self):
        """SIGHUP and SIGTERM in the middle of the firmware download, then a new start."""
        url, ca_file = self.start_logging_service()
        display = self.start_x()
        env = self.environment(display, url, ca_file)
        log("X display %s, logging service %s, folder %s" % (display, url, self.root))
        self.start_reader_sim(env)
        self.sim_request(op="plug", serial=SERIAL, state={"version": OLD_VERSION})
        self.start_wizard(env)
        self.click_to_upgrading()

        wait_for("the firmware download", lambda: "Firmware update in progress" in self.log_text(), 90, 0.1)
        start = self.sim_request(op="log_count")["count"]
        # Well inside the download: a few thousand flash writes of the firmware.
        self.sim_request(op="wait_log", pattern=r"%s H>R 31 " % SERIAL, timeout_ms=15000, **{"from": start + 3000})
        self.wizard.send_signal(signal.SIGHUP)
        wait_for("the SIGHUP line", lambda: "SIGHUP ignored: the reader is being updated" in self.log_text(), 10)
        if self.wizard.poll() is not None:
            raise Failure("SIGHUP during the upgrade ended the wizard (%s)" % self.wizard.returncode)
        self.wizard.send_signal(signal.SIGTERM)
        try:
            self.wizard.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("SIGTERM did not end the wizard")
        if self.wizard.returncode != 128 + signal.SIGTERM:
            raise Failure("the wizard ended with %s after SIGTERM" % self.wizard.returncode)
        self.check_stopped()

        # The next start finds the reader half upgraded and finishes the job.
        self.log_start = len(self.log_text())
        self.start_wizard(env)
        self.click_to_upgrading()
        self.wait_page(4, 200)
        self.shot("success-after-resume", 2)
        text = self.log_text()
        for line in ("- Upgrade success.",):
            if line not in text:
                raise Failure("the resumed run's log lacks %r" % line)
        self.click_finish()
        self.check_outcome()

    def click_to_upgrading(self):
        """With the reader already there, Welcome's Next goes straight to Ready."""
        wait_for("the Welcome page", lambda: "Application Version" in self.log_text(), 30)
        wait_for("the reader's attach", lambda: "Device attached ID" in self.log_text(), 30)
        self.click_button(1, 3, 2, "Next on Welcome")
        self.click_button(2, 4, 3, "Next on Ready")

    def check_stopped(self):
        text = self.log_text()
        for line in ("SignalWatcher::readPipe Received SIGTERM", "Stopping on SIGTERM",
                     "Stopping the attempt in UP_STATE_UPDATE_FIRMWARE", "Status report written to",
                     "Exit status 143"):
            if line not in text:
                raise Failure("the stopped run's log lacks %r" % line)
        with open(self.path("home", "Documents", "status.json"), encoding="utf-8") as f:
            status = json.load(f)["Status"]
        if status.get("Status") != "Failure" or status.get("PossibleIssue") != "Stopped by SIGTERM":
            raise Failure("status.json of the stopped run says %r / %r"
                          % (status.get("Status"), status.get("PossibleIssue")))
        if os.listdir(self.requests):
            raise Failure("the stopped run posted a report")
        state = self.sim_request(op="state", serial=SERIAL).get("state", {})
        if str(state.get("uom")) != "255" or "*" not in state.get("brandname", "") or state.get("version") != OLD_VERSION:
            raise Failure("the reader after the stop: %r" % state)
        log("stopped with 143; report Failure; reader uom 255, record %r; lock folder %s"
            % (state.get("brandname"), os.listdir(self.path(*LOCK_FOLDER))))

    def click_finish(self):
        deadline = time.monotonic() + 30
        while self.wizard.poll() is None and time.monotonic() < deadline:
            buttons = find_buttons(self.screen.grab(), self.geometry())
            if len(buttons) == 2:
                click(*buttons[1], self.env)
            try:
                self.wizard.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
        if self.wizard.poll() is None:
            raise Failure("Finish did not end the wizard")
        if self.wizard.returncode != 0:
            raise Failure("the wizard ended with %d" % self.wizard.returncode)

    def check_outcome(self):
        text = self.log_text()
        for line in ("- Upgrade success.", "JSON Status report upload worked", "Exit status 0"):
            if line not in text:
                raise Failure("the log lacks %r" % line)
        for line in LOCK_TROUBLE:
            if line in text:
                raise Failure("the log has %r" % line)
        self.check_lock_folders()
        status_path = self.path("home", "Documents", "status.json")
        with open(status_path, encoding="utf-8") as f:
            report = json.load(f)
        if report.get("Status", {}).get("Status") != "Success":
            raise Failure("status.json says %r" % report.get("Status"))
        records = sorted(n for n in os.listdir(self.requests) if n.startswith("request-"))
        if len(records) != 1:
            raise Failure("the logging service received %d reports" % len(records))
        with open(os.path.join(self.requests, records[0])) as f:
            posted = json.loads(base64.b64decode(json.load(f)["body"]))
        if posted != report:
            raise Failure("the posted report differs from status.json")
        version = self.sim_request(op="get", serial=SERIAL, key="version").get("value")
        if version != NEW_VERSION:
            raise Failure("the reader runs %r after the upgrade" % version)
        log("success: log, status.json, posted report and reader version %s agree" % version)

    def check_lock_folders(self):
        """The folders the wizard made are shared (1777) and hold the lock files it used."""
        for depth in range(1, len(LOCK_FOLDER) + 1):
            mode = os.stat(self.path(*LOCK_FOLDER[:depth])).st_mode & 0o7777
            if mode != 0o1777:
                raise Failure("%s has mode %o, not 1777" % (os.path.join(*LOCK_FOLDER[:depth]), mode))
        if not os.path.exists(self.path(*IPC_FOLDER, "Global_TarsinFirmwareUpgradeLock")):
            raise Failure("no upgrade mutex file in %s" % os.path.join(*IPC_FOLDER))
        names = os.listdir(self.path(*LOCK_FOLDER))
        if "kiv_ryn_advisory" not in names or not any(n.startswith("hid#vid_3c5d") for n in names):
            raise Failure("the lock folder holds %s, not the advisory and the reader's lock files" % names)

    def dump(self):
        for name in ("wizard.out", "tmp/KIV_RYN.log", "xvfb.log"):
            path = self.path(name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
                print("---- last lines of %s ----" % name)
                sys.stdout.writelines(lines[-80:])


def click(x, y, env):
    # No --sync: it waits for pointer motion, and there is none when the button
    # sits where the previous page's button was. The server handles the move
    # and the click in the order they are sent.
    run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env)


def read_line(stream, timeout, what):
    """One line from a pipe within `timeout` seconds."""
    line = b""
    deadline = time.monotonic() + timeout
    fd = stream.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure("timed out waiting for %s" % what)
        byte = os.read(fd, 1)
        if not byte:
            raise Failure("%s closed its output" % what)
        line += byte
    return line


def missing_tools():
    return [tool for tool in ("Xvfb", "xdotool", "openssl") if shutil.which(tool) is None]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wizard", required=True, help="the ryn_wizard program")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--screens", required=True, help="folder for the page pictures")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--scenario", choices=("upgrade", "signal"), default="upgrade",
                        help="upgrade: the whole flow; signal: stop signals mid-upgrade and the resume")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        print("SKIP: missing %s" % ", ".join(missing))
        return SKIP
    # A stopped run (ctest's time-out) still ends what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    root = tempfile.mkdtemp(prefix="ryn-smoke-")
    smoke = SmokeRun(args, root)
    try:
        if args.scenario == "signal":
            smoke.run_signal()
        else:
            smoke.run()
        return 0
    except (Failure, OSError, ValueError, subprocess.SubprocessError) as error:
        print("FAILED: %s" % error)
        try:
            smoke.shot("at-failure")
        except Exception:  # the X server may be what failed
            pass
        smoke.dump()
        args.keep = True
        return 1
    finally:
        smoke.stop_all()
        if args.keep:
            print("files kept in %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
