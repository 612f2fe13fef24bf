"""Tests of the simulated reader over its device node, as a host sees it."""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "..", "tools", "readersim")
sys.path.insert(0, TOOL)

import readersim  # noqa: E402
import state  # noqa: E402
from flashmodel import FlashMemory  # noqa: E402
from link import Pacing  # noqa: E402


class Host:
    """A minimal host: 65-byte reports out, 64-byte reports in."""

    def __init__(self, node_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(5)
        self.sock.connect(node_path)

    def close(self):
        self.sock.close()

    def send(self, code, payload=b"", channel=0):
        frame = bytes([(code & 63) | (channel << 6), len(payload)]) + payload
        self.sock.send(b"\0" + frame.ljust(64, b"\0"), socket.MSG_NOSIGNAL)

    def receive(self):
        """(code, payload) of the next report; None when the reader went away."""
        report = self.sock.recv(256)
        if not report:
            return None
        assert len(report) == 64, len(report)
        return report[0] & 63, report[2:2 + report[1]]

    def expect(self, code):
        got = self.receive()
        assert got is not None and got[0] == code, "expected code %d, got %r" % (code, got)
        return got[1]

    def command(self, text):
        """Sends a text command and collects its answer up to the status line."""
        data = (text + "\n").encode()
        for start in range(0, len(data), 62):
            self.send(32, data[start:start + 62])
        answer = b""
        while b"CMD OK\r\n" not in answer and b"CMD Fail\r\n" not in answer:
            code, payload = self.receive()
            if code == 32:
                answer += payload
        return answer.decode()


class SimTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="readersim-")
        root = self.tmp.name
        os.environ["ZIV_SYSFS_ROOT"] = os.path.join(root, "sys")
        os.environ["ZIV_DEV_ROOT"] = os.path.join(root, "dev")
        self.sim = readersim.Simulator(os.path.join(root, "state"),
                                       os.path.join(root, "frames.log"), Pacing(),
                                       restart_delay=0.05)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.close()
        self.sim.stop()
        self.tmp.cleanup()

    def plug(self, serial="SN0001", **state):
        node = self.sim.plug(serial, state)
        return node

    def connect(self, serial="SN0001"):
        node = self.sim.reader(serial).node
        host = Host(node.node_path)
        self.hosts.append(host)
        return host

    def wait_plugged(self, start, serial="SN0001"):
        """Waits for the reader's plug logged at or after line index start."""
        plug = re.compile(r" %s EV plug " % re.escape(serial))
        self.assertIsNotNone(self.sim.log.wait_for(plug, 5, start))
        self.assertTrue(self.sim.reader(serial).plugged)

    def attach(self, serial="SN0001"):
        """Ping and version request as the host's attach does."""
        host = self.connect(serial)
        host.send(4)
        self.assertEqual(host.expect(52), bytes([4]))
        host.send(5)
        self.assertEqual(host.expect(6), serial.encode())
        host.version = host.expect(53)
        return host


class PlugTest(SimTestCase):
    def test_plug_layout(self):
        """Node, uevents and links as the seam describes; a new counter per plug."""
        first = self.plug("SN0001")
        second = self.plug("SN0002")
        sysfs = os.environ["ZIV_SYSFS_ROOT"]
        link = os.path.join(sysfs, "class", "hidraw", first.hidraw)
        class_dev = os.path.realpath(link)
        with open(os.path.join(class_dev, "uevent")) as f:
            self.assertIn("DEVNAME=%s\n" % first.hidraw, f.read())
        hid_dir = os.path.realpath(os.path.join(class_dev, "device"))
        self.assertRegex(os.path.basename(hid_dir), r"^0003:3C5D:4A21\.[0-9A-F]{4}$")
        with open(os.path.join(hid_dir, "uevent")) as f:
            uevent = f.read()
        self.assertIn("HID_ID=0003:00003C5D:00004A21\n", uevent)
        self.assertIn("HID_UNIQ=SN0001\n", uevent)
        import stat
        self.assertTrue(stat.S_ISSOCK(os.stat(first.node_path).st_mode))
        self.assertNotEqual(first.hidraw, second.hidraw)

        counter = first.hid_name
        self.sim.reader("SN0001").unplug()
        self.assertFalse(os.path.lexists(link))
        self.assertFalse(os.path.exists(hid_dir))
        again = self.plug("SN0001")
        self.assertNotEqual(again.hid_name, counter)

    def test_node_mode_and_mute_hold_from_the_plug_on(self):
        """A node without permission bits; a reader that answers nothing, armed
        before the reader is on the bus, also across a restart."""
        import stat
        node = self.sim.plug("SN0001", {}, fault_list=[readersim.faults.parse("mute")], node_mode=0)
        self.assertEqual(stat.S_IMODE(os.stat(node.node_path).st_mode), 0)
        os.chmod(node.node_path, 0o666)  # root may connect anyway; the host judges the bits
        host = self.connect()
        host.send(4)
        host.send(5)
        host.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            host.receive()
        reader = self.sim.reader("SN0001")
        start = self.sim.log.count()
        reader.restart(delay=0.01)
        self.wait_plugged(start)
        self.assertEqual(stat.S_IMODE(os.stat(reader.node.node_path).st_mode), 0)
        reader.clear_faults()
        os.chmod(reader.node.node_path, 0o666)
        self.attach()

    def test_unplug_ends_connection_and_restart_keeps_serial_and_memory(self):
        self.plug("SN0001", uom="0")
        host = self.attach()
        reader = self.sim.reader("SN0001")
        start = self.sim.log.count()
        reader.restart()
        self.assertIsNone(host.receive())
        self.wait_plugged(start)
        host = self.attach()
        self.assertIn("0\r\nCKSM:", host.command("$uom?"))


class FramedTest(SimTestCase):
    def test_ping_serial_version_and_credit(self):
        self.plug("SN0007", version="2.1.2", kind="3", channel="1")
        host = self.connect("SN0007")
        host.send(4)
        self.assertEqual(host.expect(52), b"\x04")
        self.assertEqual(host.expect(49), b"\x01")
        host.send(5)
        self.assertEqual(host.expect(6), b"SN0007")
        self.assertEqual(host.expect(53), b"2.1.2\x00\x03")
        # Windowed text frames: each is given back with code 34.
        host.send(32, b"$sn", channel=1)
        self.assertEqual(host.expect(34), b"\x01")
        host.send(32, b"?\n", channel=1)
        self.assertEqual(host.expect(34), b"\x01")
        self.assertEqual(host.expect(32), b"SN0007\r\nCKSM:" +
                         ("%02X" % (sum(b"SN0007") & 0xFF)).encode() + b"\r\nCMD OK\r\n")

    def test_never_credit_and_malformed_frames(self):
        self.plug()
        reader = self.sim.reader("SN0001")
        reader.add_fault(readersim.faults.parse("never-credit"))
        host = self.connect()
        host.send(4)
        host.send(5)
        self.assertEqual(host.expect(6), b"SN0001")  # no code 52 came first
        reader.add_fault(readersim.faults.parse("malformed:oversize now"))
        report = host.sock.recv(256)
        self.assertEqual((report[0] & 63, report[1]), (53, 7))
        report = host.sock.recv(256)
        self.assertEqual((report[0] & 63, report[1]), (32, 63))
        # One windowed frame may go before any grant; the second overruns.
        host.send(32, b"$sn")
        host.send(32, b"?\n")
        self.assertEqual(host.expect(32)[:6], b"SN0001")
        overruns = [l for l in self.sim.log.lines() if l.endswith("EV credit-overrun")]
        self.assertEqual(len(overruns), 1)


    def test_pacing_holds_a_round_trip_to_two_frames(self):
        self.plug()
        host = self.attach()
        self.sim.pacing.paced = True
        start = time.monotonic()
        for _ in range(10):
            host.send(42)
            host.expect(43)
        self.assertGreaterEqual(time.monotonic() - start, 0.019)


class PaceTest(unittest.TestCase):
    def test_lateness_accounting(self):
        pacing = Pacing(True)
        # request tick, the reader's lateness waking for it, its reply's tick and lateness
        pacing.replied(1.000, 0.0001, 1.001, 0.0009)  # on time
        pacing.replied(2.000, 0.0003, 2.003, 0.0001)  # two ticks late: the reader's own work
        pacing.replied(3.000, 0.0015, 3.002, 0.0021)  # a tick late: woken a whole period late; sent two late
        for late in [0.000055] * 98 + [0.0004, 0.02]:
            pacing.stats.slept(late)
        s = pacing.stats.summary(pacing.origin)
        self.assertEqual((s["replies"], s["reply_ticks_lost"], s["reply_ticks_lost_waking"],
                          s["reply_send_ticks_late"]), (3, 3, 1, 2))
        self.assertEqual((s["sleeps"], s["late_median_us"], s["late_p99_us"], s["late_max_us"]),
                         (100, 60, 410, 20000.0))
        pacing.stats.reset()
        self.assertEqual(pacing.stats.summary(0)["late_p99_us"], 0)


class TextTest(SimTestCase):
    def test_settings_and_queries(self):
        self.plug(brandname="Corvane Meridia")
        host = self.attach()
        cases = [
            ("$brandname,2.2.9*1*16", "\r\nCKSM:00\r\nCMD OK\r\n"),
            ("$brandname?", "2.2.9*1*16\r\n"),
            ("$uom,255", "CKSM:"),
            ("$uom?", "255\r\n"),
            ("$uom,300", "CMD Fail"),
            ("$langset,16,17,18,6", "CMD OK"),
            ("$langset?", "16,17,18,6\r\n"),
            ("$sensor?", "0\r\n"),
            ("$setadccal", "CMD OK"),
            ("$nosuchcommand?", "CMD Fail"),
            ("$uom? 1", "CMD Fail"),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertIn(expected, host.command(command))

    def test_fault_on_command(self):
        self.plug()
        reader = self.sim.reader("SN0001")
        reader.add_fault(readersim.faults.parse("fail cmd:$lang? nth=2"))
        host = self.attach()
        self.assertIn("16\r\nCKSM", host.command("$lang?"))
        self.assertEqual(host.command("$lang?"), "CMD Fail\r\n")
        self.assertIn("CMD OK", host.command("$lang?"))

    def test_hang_silences_commands_and_requests_until_cleared(self):
        self.plug()
        reader = self.sim.reader("SN0001")
        reader.add_fault(readersim.faults.parse("hang cmd:$sn?"))
        host = self.attach()
        host.send(32, b"$sn?\n")
        self.assertEqual(host.expect(34), b"\x01")  # the link still takes the frame
        host.send(42)
        host.send(4)
        self.assertEqual(host.expect(52), bytes([4]))  # no answer came before the ping's
        lines = self.sim.log.lines()
        self.assertTrue(any("RSP SILENT" in line for line in lines))
        self.assertTrue(any(line.endswith("EV hung 42") for line in lines))
        reader.clear_faults()
        self.assertIn("SN0001\r\nCKSM", host.command("$sn?"))
        host.send(42)
        host.expect(43)

    def test_state_survives_a_new_simulator(self):
        self.plug()
        host = self.attach()
        host.command("$lang,17")
        self.sim.stop()
        for old in self.hosts:
            old.close()
        self.hosts = []
        self.sim = readersim.Simulator(self.sim.state_dir, None, Pacing(), 0.05)
        self.plug()
        self.assertIn("17\r\n", self.attach().command("$lang?"))


class CommandLineTest(unittest.TestCase):
    """The simulator as a service engineer starts it, on a state folder a finished
    rehearsal left behind."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="readersim-cli-")
        root = self.tmp.name
        self.env = dict(os.environ, ZIV_SYSFS_ROOT=os.path.join(root, "sys"),
                        ZIV_DEV_ROOT=os.path.join(root, "dev"))
        self.state_dir = os.path.join(root, "state")
        os.makedirs(self.state_dir)
        upgraded = state.ReaderState("SN0001", self.state_dir)
        for key, value in (("version", "2.4.8"), ("langset", "16,17,18,6"), ("uom", 3),
                           ("brandname", "2.2.13*3*16"), ("program_version", "2.4.8"),
                           ("restarts", 3), ("$lvlunit", "5")):
            upgraded.values[key] = value
        upgraded.save()
        flash = FlashMemory()
        flash.write_raw(0x010000, b"bootloader")
        flash.save(upgraded.flash_path)

    def tearDown(self):
        self.tmp.cleanup()

    def run_sim(self, *options):
        """Starts the simulator, asks the plugged reader for what the wizard checks,
        stops it with SIGTERM; returns the answers and the saved memory."""
        sim = subprocess.Popen(
            [sys.executable, os.path.join(TOOL, "readersim.py"), "--plug", "SN0001",
             "--state-dir", self.state_dir] + list(options),
            env=self.env, stderr=subprocess.PIPE, text=True)
        try:
            line = sim.stderr.readline()
            plugged = re.match(r"plugged SN0001 as (hidraw\d+)", line)
            self.assertIsNotNone(plugged, line)
            host = Host(os.path.join(self.env["ZIV_DEV_ROOT"], plugged.group(1)))
            host.send(4)
            host.expect(52)
            host.send(5)
            host.expect(6)
            answers = {"version": host.expect(53)[:-2].decode()}
            for key in ("langset", "uom", "brandname"):
                answers[key] = host.command("$%s?" % key).split("\r\n")[0]
            host.close()
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.communicate(timeout=30)
        self.assertEqual(sim.returncode, 0)
        saved = state.ReaderState("SN0001", self.state_dir)
        self.assertTrue(saved.load())
        flash = FlashMemory()
        flash.load(saved.flash_path)
        return answers, saved.values, flash.read(0x010000, 10)

    def test_fresh_replaces_the_saved_memory_and_without_it_the_memory_stays(self):
        cases = [
            # options, answers, flash at the bootloader
            ([], {"version": "2.2.13", "langset": "16,17,18,6", "uom": "3",
                  "brandname": "2.2.13*3*16"}, b"bootloader"),
            (["--fresh"], {"version": "2.2.13", "langset": "16,17,18", "uom": "1",
                           "brandname": "Corvane Meridia"}, b"\xff" * 10),
        ]
        for options, answers, flash in cases:
            with self.subTest(options=options):
                got, saved, bootloader = self.run_sim("--set", "version=2.2.13", *options)
                self.assertEqual(got, answers)
                self.assertEqual(bootloader, flash)
                if options:
                    self.assertEqual(saved, dict(state.DEFAULTS, version="2.2.13"))
                else:
                    self.assertEqual(saved["program_version"], "2.4.8")
                    self.assertEqual(saved["$lvlunit"], "5")


class FaultSpecTest(unittest.TestCase):
    def test_specs(self):
        good = [
            ("unplug code:31 nth=20", "unplug code:31 nth=20 times=1"),
            ("silent cmd:$sensor? times=always", "silent cmd:$sensor? nth=1 times=always"),
            ("hang code:30 nth=3", "hang code:30 nth=3 times=1"),
            ("never-credit", "never-credit nth=1 times=always"),
            ("mute", "mute nth=1 times=always"),
            ("malformed:flood now", "malformed:flood now nth=1 times=1"),
        ]
        for spec, normal in good:
            with self.subTest(spec=spec):
                self.assertEqual(readersim.faults.parse(spec).spec(), normal)
        for spec in ["", "explode now", "unplug", "fail now", "unplug code:64",
                     "unplug code:x", "silent cmd:$uom? nth=0", "fail cmd:$uom? when=later"]:
            with self.subTest(spec=spec), self.assertRaises(ValueError):
                readersim.faults.parse(spec)

    def test_fault_file(self):
        with tempfile.NamedTemporaryFile("w", suffix=".faults", delete=False) as f:
            f.write("# unplug in the middle of the bootloader\n\n  unplug code:31 nth=20\n"
                    "fail cmd:$langset?\n")
        self.addCleanup(os.unlink, f.name)
        specs = [fault.spec() for fault in readersim.faults.parse_file(f.name)]
        self.assertEqual(specs, ["unplug code:31 nth=20 times=1",
                                 "fail cmd:$langset? nth=1 times=1"])

    def test_nth_and_times(self):
        fault = readersim.faults.parse("fail cmd:$uom? nth=2 times=2")
        fired = [fault.matches("cmd", "$uom?") for _ in range(4)]
        self.assertEqual(fired, [False, True, True, False])
        self.assertTrue(fault.used_up())
        self.assertFalse(fault.matches("cmd", "$uom"))


def u24(value):
    return struct.pack("<I", value)[:3]


class FlashTest(SimTestCase):
    def test_erase_write_read_and_crc_report(self):
        """Sections written at the header's locations come back in the CRC report in
        the order font, strings, bitmap, header."""
        self.plug()
        host = self.attach()
        host.send(44)
        base, _, fmt = struct.unpack("<3I", host.expect(45))
        self.assertEqual(fmt, 3)
        font, bitmap, strings = b"F" * 100, b"B" * 60, b"S" * 8
        header = bytearray(320)
        for index, (loc, data) in enumerate([(0x10000, font), (0x20000, bitmap),
                                             (0x30000, strings)]):
            struct.pack_into("<3I", header, 16 + 12 * index, loc, zlib.crc32(data), len(data))
        struct.pack_into("<I", header, 100, len(header))
        for loc, data in [(0, bytes(header)), (0x10000, font), (0x20000, bitmap),
                          (0x30000, strings)]:
            host.send(30, u24(base + loc))
            self.assertEqual(host.expect(62), b"\0")
            for start in range(0, len(data), 59):
                host.send(31, u24(base + loc + start) + data[start:start + 59])
                self.assertEqual(host.expect(63), b"\0")
        host.send(29, u24(base + 0x10000) + u24(100))
        got = host.expect(61)[2:] + host.expect(61)[2:]
        self.assertEqual(got, font)
        host.send(29, u24(base) + u24(0))
        self.assertEqual(host.expect(61), b"\0\0")

        host.send(46)
        report = struct.unpack("<9I", host.expect(47))
        header_crc = zlib.crc32(bytes(header[116:]), zlib.crc32(bytes(header[:112])))
        self.assertEqual(report[5:], (zlib.crc32(font), zlib.crc32(strings),
                                      zlib.crc32(bitmap), header_crc))

    def test_preloaded_ui_data_matches_the_image(self):
        image, _, area = tiny_image()
        path = os.path.join(self.tmp.name, "fw.bin")
        with open(path, "wb") as f:
            f.write(image)
        self.plug()
        readersim.handle_request(self.sim, '{"op":"preload_ui","serial":"SN0001","path":"%s"}'
                                 % path)
        host = self.attach()
        host.send(46)
        report = struct.unpack("<9I", host.expect(47))
        header = struct.unpack_from("<29I", area)
        self.assertEqual(report[5:], (header[5], header[11], header[8], header[28]))

    def test_write_over_unerased_flash_ands_bits(self):
        self.plug()
        host = self.attach()
        host.send(31, u24(0x200000) + b"\x0f")
        host.expect(63)
        host.send(31, u24(0x200000) + b"\xf1")
        host.expect(63)
        host.send(29, u24(0x200000) + u24(1))
        self.assertEqual(host.expect(61)[2:], b"\x01")

    def test_firmware_transfer_and_restart_with_new_version(self):
        self.plug(version="2.2.9")
        host = self.attach()
        body = bytes(range(256)) * 2
        head = bytearray(140)
        struct.pack_into("<3I", head, 0, len(body), 1, zlib.crc32(body))
        head[16:21] = b"2.4.8"
        block = bytes(head) + body
        host.send(23, struct.pack("<IHH", len(body), 1, 0))
        host.expect(55)
        pos = 0
        while len(block) - pos >= 62:
            host.send(24, block[pos:pos + 62])
            host.expect(56)
            pos += 62
        host.send(25, block[pos:])
        self.assertEqual(host.expect(57), b"\0")
        state = self.sim.reader("SN0001").state
        self.assertEqual((state.get("pending_version"), state.get("version")), ("2.4.8", "2.2.9"))
        start = self.sim.log.count()
        host.send(19, block[pos:])
        host.expect(38)
        self.assertIsNone(host.receive())
        self.wait_plugged(start)
        self.assertEqual(self.attach().version, b"2.4.8\x00\x01")

    def test_bad_program_crc_gives_bad_status(self):
        self.plug()
        host = self.attach()
        head = struct.pack("<3I", 0, 1, 1234).ljust(140, b"\0")  # body CRC should be 0
        host.send(23, struct.pack("<IHH", 0, 1, 0))
        host.expect(55)
        host.send(24, head[:62])
        host.expect(56)
        host.send(24, head[62:124])
        host.expect(56)
        host.send(25, head[124:])
        self.assertEqual(host.expect(57), b"\x01")


def tiny_image(version=b"2.4.8"):
    """A firmware image in the builder's layout: no table of contents, a 200-byte
    body, a UI data area with a 320-byte header area and three 64 KiB-aligned sections."""
    body = bytes(range(200))
    head = bytearray(140)
    struct.pack_into("<3I", head, 0, len(body), 1, zlib.crc32(body))
    head[16:16 + len(version)] = version
    sections = [(0x10000, b"font" * 25), (0x20000, b"bitmap" * 10), (0x30000, b"strings!")]
    area = bytearray(b"\xff" * (0x30000 + 8))
    area[:320] = bytes(320)
    for index, (loc, data) in enumerate(sections):
        area[loc:loc + len(data)] = data
        struct.pack_into("<3I", area, 16 + 12 * index, loc, zlib.crc32(data), len(data))
    struct.pack_into("<I", area, 100, 320)
    struct.pack_into("<I", area, 112, zlib.crc32(area[116:320], zlib.crc32(area[:112])))
    image_head = struct.pack("<6I", 0x464E5952, 1, 0, 0, 0, 0)
    return image_head + bytes(head) + body + bytes(area), bytes(head) + body, bytes(area)


class UpgradeDialogueTest(SimTestCase):
    """The whole host dialogue of one upgrade, with the reader's three restarts."""

    def reset(self, host, payload=b""):
        start = self.sim.log.count()
        host.send(19, payload)
        self.assertEqual(host.expect(38), b"")
        self.assertIsNone(host.receive())
        self.wait_plugged(start)
        return self.attach()

    def write(self, host, address, data):
        for sector in range(0, len(data), 0x10000):
            host.send(30, u24(address + sector))
            self.assertEqual(host.expect(62), b"\0")
        for start in range(0, len(data), 59):
            host.send(31, u24(address + start) + data[start:start + 59])
            self.assertEqual(host.expect(63), b"\0")

    def crc_report(self, host):
        host.send(46)
        return struct.unpack("<9I", host.expect(47))[5:]

    def test_upgrade(self):
        _, block, area = tiny_image()
        self.plug(version="2.2.9", uom="1", lang="16")
        host = self.attach()
        for command, reply in [("$brandname?", "Corvane Meridia"), ("$uom?", "1"),
                               ("$marketlev?", "1,0,1,0"), ("$lang?", "16"),
                               ("$langset?", "16,17,18"), ("$sensor?", "0"),
                               ("$brandname,2.2.9*1*16", ""), ("$brandname?", "2.2.9*1*16"),
                               ("$uom,255", ""), ("$uom?", "255")]:
            self.assertTrue(host.command(command).startswith(reply + "\r\nCKSM:"), command)

        host.send(42)
        boot_location = struct.unpack("<2I", host.expect(43))[0]
        self.write(host, boot_location, b"B" * 6144)
        self.assertIn("CMD OK", host.command("$bootrestore"))
        host = self.reset(host)
        self.assertEqual(host.version, b"2.2.9\x00\x01")

        host.send(44)
        base, _, fmt = struct.unpack("<3I", host.expect(45))
        self.assertEqual(fmt, 3)
        for loc, size in [(0x10000, 100), (0x20000, 60), (0x30000, 8)]:
            self.write(host, base + loc, area[loc:loc + size])
        self.write(host, base, area[:320])
        self.assertEqual(self.crc_report(host), struct.unpack_from("<I", area, 20)
                         + struct.unpack_from("<I", area, 44) + struct.unpack_from("<I", area, 32)
                         + struct.unpack_from("<I", area, 112))
        host.send(23, struct.pack("<IHH", 200, 1, 0))
        host.expect(55)
        for start in range(0, len(block) - 62 + 1, 62):
            host.send(24, block[start:start + 62])
            host.expect(56)
        last = block[len(block) - len(block) % 62:]
        host.send(25, last)
        self.assertEqual(host.expect(57), b"\0")
        host = self.reset(host, last)
        self.assertEqual(host.version, b"2.4.8\x00\x01")

        for command, reply in [("$sn?", "SN0001"), ("$langset,16,17,18,6", ""),
                               ("$langset?", "16,17,18,6"), ("$lang,16", ""), ("$lang?", "16"),
                               ("$iopamp,1", ""), ("$iopamp?", "1"), ("$uom,1", ""),
                               ("$uom?", "1"), ("$brandname,Corvane Meridia", ""),
                               ("$brandname?", "Corvane Meridia")]:
            self.assertTrue(host.command(command).startswith(reply + "\r\nCKSM:"), command)
        host = self.reset(host)
        self.assertTrue(host.command("$uom?").startswith("1\r\n"))
        state = self.sim.reader("SN0001").state
        self.assertEqual((state.get("restarts"), state.get("bootloader_saves")), (3, 1))
        self.assertEqual(state.get("bootloader_saved_crc"), zlib.crc32(b"B" * 6144))



# ---- authorised readers (need python3-cryptography) --------------------------------
import authsession  # noqa: E402
import sessioncrypto  # noqa: E402

KEY_LINES = ["00112233445566778899aabbccddeeff", "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
             "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "5566778899aabbccddeeff0011223344"]


class CryptoTest(unittest.TestCase):
    """The simulator's primitives against published answers."""

    def test_cast5_rfc2144(self):
        key = bytes.fromhex("0123456712345678234567893456789A")
        self.assertEqual(sessioncrypto.ecb_encrypt(key, bytes.fromhex("0123456789ABCDEF")).hex(),
                         "238b4fe5847e44b2")

    def test_cmac_against_openssl(self):
        # openssl mac -provider legacy -provider default -cipher CAST5-CBC
        #     -macopt hexkey:2BD6459F82C5B300952C49104881FF48 CMAC
        key = bytes.fromhex("2BD6459F82C5B300952C49104881FF48")
        for message, tag in [("", "c9c704d7070fc1a4"), ("0011223344556677", "fb24867be28e848d"),
                             ("00112233445566778899aabbccddeeff0011223344", "3014bf96c17bcd4e")]:
            self.assertEqual(sessioncrypto.mac(key, bytes.fromhex(message)).hex(), tag, message)
            self.assertEqual(sessioncrypto.mac(key, bytes.fromhex(message), 4).hex(), tag[8:])

    def test_ctr_counts_in_the_first_byte_and_wraps(self):
        # Block 0 is CAST5(IV): the first block of the CAST5 CTR vectors of the
        # cryptography project (their counter sits at the other end).
        key = bytes.fromhex("7E24067817FAE0D743D6CE1F32539163")
        iv = bytes.fromhex("006CB6DBC0543B59")
        plain = bytes(range(32))
        out = sessioncrypto.ctr(key, iv, plain)
        self.assertEqual(out[:8].hex(), "07c52bc5f858c5b1")
        block1 = sessioncrypto.ecb_encrypt(key, bytes.fromhex("016CB6DBC0543B59"))
        self.assertEqual(out[8:16], bytes(a ^ b for a, b in zip(plain[8:16], block1)))
        self.assertEqual(sessioncrypto.ctr(key, iv, out), plain)
        stream = sessioncrypto.ctr(key, b"\xff" + iv[1:], bytes(8 * 258))
        self.assertEqual(stream[8 * 256:8 * 257], stream[:8])
        self.assertEqual(stream[8:16], sessioncrypto.ecb_encrypt(key, iv))  # 0xFF + 1 = 0x00

    def test_kdf_nist_and_openssl(self):
        # nist-800-108-KBKDF-CTR.txt, HMAC_SHA256, counter before fixed data, 32 bits, L=128
        ki = bytes.fromhex("dd1d91b7d90b2bd3138533ce92b272fbf8a369316aefe242e659cc0ae238afe0")
        fixed = bytes.fromhex("01322b96b30acd197979444e468e1c5c6859bf1b1cf951b7e725303e237e46b8"
                              "64a145fab25e517b08f8683d0315bb2911d80a0e8aba17f3b413faac")
        self.assertEqual(sessioncrypto.kbkdf(ki, fixed, 16).hex(), "10621342bfb0fd40046c0e29f2cfdbf0")
        # openssl kdf -keylen 16 -kdfopt mac:HMAC -kdfopt digest:SHA256 -kdfopt hexkey:K
        #     -kdfopt salt:AuthrEnc -kdfopt hexinfo:CONTEXT KBKDF
        self.assertEqual(sessioncrypto.derive(bytes(range(16)), "AuthrEnc",
                                              b"SN0001".ljust(13, b"\0")).hex(),
                         "244cadb7602671465494930f44453478")

    def test_keys_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "keys.txt")
            with open(path, "w") as f:
                f.write("# development keys\n" + "\n".join(KEY_LINES) + "\n\n")
            keys = sessioncrypto.load_keys(path)
            self.assertEqual(keys["sess-mac"].hex(), KEY_LINES[3])
            for bad in (KEY_LINES[:3], KEY_LINES + KEY_LINES[:1], KEY_LINES[:3] + ["zz" * 16],
                        KEY_LINES[:3] + ["00" * 15]):
                with open(path, "w") as f:
                    f.write("\n".join(bad))
                with self.assertRaises(ValueError):
                    sessioncrypto.load_keys(path)


class AuthorisedHost(Host):
    """The host's side of the handshake and of session frames, for these tests."""

    def __init__(self, node_path, keys, serial):
        super().__init__(node_path)
        self.keys = keys
        self.context = serial.encode()[:13].ljust(13, b"\0")
        self.sequence = 0

    def raw(self, data):
        self.sock.send(b"\0" + bytes(data).ljust(64, b"\0"), socket.MSG_NOSIGNAL)

    def authorise(self, host_random=b"HOSTRAND"):
        """Start authorise and challenge response; the answer report."""
        self.raw(b"\x14\x01\x11")
        challenge = self.sock.recv(256)
        self.assert_sub(challenge, 0x16)
        self.challenge = challenge[3:11]
        enc = sessioncrypto.derive(self.keys["auth-enc"], "AuthrEnc", self.context)
        self.auth_mac = sessioncrypto.derive(self.keys["auth-mac"], "AuthrMAC", self.context)
        self.auth_enc = enc
        self.host_random = host_random
        body = bytearray(b"\x14\x1a\x17")
        body += sessioncrypto.ctr(enc, b"\0" + challenge[11:18], self.challenge + host_random)
        body += b"\x01"
        body += sessioncrypto.mac(self.auth_mac, body)
        self.raw(body)
        answer = self.sock.recv(256)
        self.assert_sub(answer, 0x18)
        context = self.context + self.challenge + host_random
        self.sess_enc = sessioncrypto.derive(self.keys["sess-enc"], "SessnEnc", context)
        self.sess_mac = sessioncrypto.derive(self.keys["sess-mac"], "SessnMAC", context)
        return answer

    @staticmethod
    def assert_sub(report, sub):
        assert report[0] == 0x33 and report[2] == sub, report[:4].hex()

    def answer_plain(self, answer):
        mac_ok = sessioncrypto.mac(self.auth_mac, answer[0:26]) == answer[26:34]
        return mac_ok, sessioncrypto.ctr(self.auth_enc, b"\0" + answer[19:26], answer[3:19])

    def send_sealed(self, code, payload=b"", corrupt=False):
        plain = bytes([code, len(payload)]) + payload
        seq = struct.pack("<I", self.sequence)
        self.sequence += 1
        frame = bytes([code]) + sessioncrypto.ctr(self.sess_enc, b"\0\0\0" + seq + b"\xff",
                                                   plain[1:].ljust(55, b"\0")) + seq
        tag = sessioncrypto.mac(self.sess_mac, frame, 4)
        if corrupt:
            tag = bytes([tag[0] ^ 1]) + tag[1:]
        self.raw(frame + tag)

    def receive_sealed(self):
        """(code, payload, sequence, MAC good) of the next sealed report."""
        report = self.sock.recv(256)
        seq = report[56:60]
        good = sessioncrypto.mac(self.sess_mac, report[0:60], 4) == report[60:64]
        plain = sessioncrypto.ctr(self.sess_enc, b"\0\0\0" + seq + b"\0", report[1:56])
        return report[0] & 63, plain[1:1 + plain[0]], struct.unpack("<I", seq)[0], good


class AuthorisedTest(SimTestCase):
    def setUp(self):
        super().setUp()
        path = os.path.join(self.tmp.name, "keys.txt")
        with open(path, "w") as f:
            f.write("\n".join(KEY_LINES) + "\n")
        self.keys = sessioncrypto.load_keys(path)
        self.sim.keys = self.keys

    def connect_authorised(self, serial="SNAUTH0001234567"):
        node = self.sim.plug(serial, {}, 0x4A27)
        host = AuthorisedHost(node.node_path, self.keys, serial)
        self.hosts.append(host)
        return host

    def log_has(self, text):
        return any(text in line for line in self.sim.log.lines())

    def test_handshake_then_sealed_frames_both_ways(self):
        host = self.connect_authorised()
        host.send(5)
        self.assertEqual(host.expect(6), b"SNAUTH0001234567")  # serial alone
        host.send(42)                                          # not yet authorised
        mac_ok, plain = host.answer_plain(host.authorise())
        self.assertTrue(mac_ok)
        self.assertEqual(plain, host.host_random + host.challenge)
        for expected in range(3):
            host.send_sealed(42)
            code, payload, seq, good = host.receive_sealed()
            self.assertEqual((code, seq, good), (43, expected, True))
            self.assertEqual(struct.unpack("<2I", payload), (0x010000, 0x30000))
        host.send_sealed(32, b"$sn?\n")
        self.assertEqual(host.expect(34), b"\x01")            # not a session command: plain
        answer = b""
        while b"CMD OK" not in answer:
            code, payload, _, good = host.receive_sealed()
            self.assertTrue(good)
            answer += payload
            self.assertLessEqual(len(payload), 54)
        self.assertTrue(answer.startswith(b"SNAUTH0001234567\r\n"))
        host.send(5)                                           # plain, whole identity now
        host.expect(6)
        host.expect(53)
        for seq in (0, 1, 2):
            self.assertTrue(self.log_has("EV sealed H>R 42 seq=%d" % seq))
        self.assertTrue(self.log_has("EV not-authorised 42"))
        # A frame with a wrong MAC is dropped; the next one is served.
        host.send_sealed(42, corrupt=True)
        host.send_sealed(44)
        self.assertEqual(host.receive_sealed()[0], 45)
        self.assertTrue(self.log_has("EV bad-mac H>R 42 seq=4"))

    def test_bad_response_is_not_answered(self):
        host = self.connect_authorised("SN7")
        host.raw(b"\x14\x01\x11")
        challenge = host.sock.recv(256)
        host.raw(b"\x14\x1a\x17" + bytes(16) + b"\x01" + bytes(8))
        host.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            host.sock.recv(256)
        self.assertTrue(self.log_has("EV auth-fail mac"))
        self.assertEqual(challenge[1], 0x10)

    def test_handshake_faults(self):
        cases = [("wrong-mac auth:response", False, "answer"),
                 ("swapped auth:response", True, "swapped"),
                 ("silent auth:response", None, None),
                 ("silent auth:start", None, None),
                 ("bad-mac code:42", True, "session")]
        for number, (spec, mac_ok, what) in enumerate(cases):
            with self.subTest(spec):
                serial = "SNF%d" % number
                host = self.connect_authorised(serial)
                self.sim.reader(serial).add_fault(readersim.faults.parse(spec))
                host.sock.settimeout(0.5)
                if mac_ok is None:
                    with self.assertRaises(socket.timeout):
                        host.authorise()
                    continue
                good, plain = host.answer_plain(host.authorise())
                self.assertEqual(good, mac_ok)
                if what == "swapped":
                    self.assertEqual(plain, host.challenge + host.host_random)
                if what == "session":
                    host.send_sealed(42)
                    self.assertFalse(host.receive_sealed()[3])
                    host.send_sealed(42)
                    self.assertTrue(host.receive_sealed()[3])

    def test_end_session(self):
        host = self.connect_authorised()
        host.authorise()
        self.sim.reader("SNAUTH0001234567").add_fault(readersim.faults.parse("end-session now"))
        report = host.sock.recv(256)
        self.assertEqual(report[:3], b"\x33\x01\x13")
        host.send_sealed(42)                   # no session any more: refused
        host.send(4)
        self.assertEqual(host.expect(52), b"\x04")
        self.assertTrue(self.log_has("EV not-authorised 42"))

    def test_silent_serial_request(self):
        host = self.connect_authorised()
        self.sim.reader("SNAUTH0001234567").add_fault(readersim.faults.parse("silent code:5"))
        host.send(5)
        host.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            host.sock.recv(256)


if __name__ == "__main__":
    unittest.main()
