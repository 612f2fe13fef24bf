"""The reader's presence on the bus: sysfs entries and the device node.

Plug creates, in this order: the listening SOCK_SEQPACKET socket <dev>/hidrawN, the
HID device folder <sysfs>/devices/virtual/sim/BBBB:VVVV:PPPP.SSSS with its uevent,
the class device folder hidraw/hidrawN inside it with its uevent and "device" link,
and last the class link <sysfs>/class/hidraw/hidrawN, so a scan never sees a reader
without its node. N is the lowest free number; SSSS grows with every plug (a counter
file shared by every simulator on the same sysfs root).
"""

import fcntl
import os
import shutil
import socket

BUS_USB = 0x0003
NODE_MODE = 0o666   # a hidraw node under the readers' udev rule; 0o600 or 0 without it


class SeamError(Exception):
    pass


def sysfs_root():
    return os.environ.get("ZIV_SYSFS_ROOT", "/sys")


def dev_root():
    return os.environ.get("ZIV_DEV_ROOT", "/dev")


def _next_counter(sim_dir):
    """Next .SSSS value, shared through a locked counter file."""
    path = os.path.join(sim_dir, ".plug-counter")
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        text = os.read(fd, 32).decode("ascii", "replace").strip()
        value = int(text) + 1 if text.isdigit() else 1
        os.lseek(fd, 0, os.SEEK_SET)
        os.ftruncate(fd, 0)
        os.write(fd, str(value).encode())
        return value & 0xFFFF or 1
    finally:
        os.close(fd)


def _bind_free_node(dev, mode):
    """Listening socket on the lowest free <dev>/hidrawN: (N, path, socket)."""
    os.makedirs(dev, exist_ok=True)
    for number in range(0, 1024):
        path = os.path.join(dev, "hidraw%d" % number)
        if os.path.lexists(path):
            continue
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            sock.bind(path)
        except OSError:
            sock.close()
            continue
        os.chmod(path, mode)
        sock.listen(8)
        return number, path, sock
    raise SeamError("no free hidraw number under " + dev)


def _write(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


class Node:
    """One plug of one reader: created by plug(), removed by remove()."""

    def __init__(self, serial, vendor, product, name, mode=NODE_MODE):
        self.serial = serial
        self.mode = mode
        self.vendor = vendor
        self.product = product
        self.name = name
        self.number = None
        self.node_path = None
        self.listener = None
        self.hid_dir = None
        self.class_link = None

    @property
    def hidraw(self):
        return "hidraw%d" % self.number

    @property
    def hid_name(self):
        return os.path.basename(self.hid_dir) if self.hid_dir else ""

    def plug(self):
        sysfs = sysfs_root()
        sim_dir = os.path.join(sysfs, "devices", "virtual", "sim")
        os.makedirs(sim_dir, exist_ok=True)
        self.number, self.node_path, self.listener = _bind_free_node(dev_root(), self.mode)
        try:
            self._make_sysfs(sysfs, sim_dir)
        except OSError as e:
            self.remove(link_first=True)
            raise SeamError("cannot lay out sysfs entries: %s" % e) from e

    def _make_sysfs(self, sysfs, sim_dir):
        counter = _next_counter(sim_dir)
        folder = "%04X:%04X:%04X.%04X" % (BUS_USB, self.vendor, self.product, counter)
        self.hid_dir = os.path.join(sim_dir, folder)
        os.makedirs(self.hid_dir)
        _write(os.path.join(self.hid_dir, "uevent"),
               "DRIVER=hid-generic\n"
               "HID_ID=%04X:%08X:%08X\n"
               "HID_NAME=%s\n"
               "HID_PHYS=usb-readersim-%s/input0\n"
               "HID_UNIQ=%s\n"
               "MODALIAS=hid:b%04Xg0001v%08Xp%08X\n"
               % (BUS_USB, self.vendor, self.product, self.name, self.serial, self.serial,
                  BUS_USB, self.vendor, self.product))
        class_dev = os.path.join(self.hid_dir, "hidraw", self.hidraw)
        os.makedirs(class_dev)
        _write(os.path.join(class_dev, "uevent"),
               "MAJOR=240\nMINOR=%d\nDEVNAME=%s\n" % (self.number, self.hidraw))
        os.symlink("../..", os.path.join(class_dev, "device"))
        class_dir = os.path.join(sysfs, "class", "hidraw")
        os.makedirs(class_dir, exist_ok=True)
        self.class_link = os.path.join(class_dir, self.hidraw)
        os.symlink(os.path.relpath(class_dev, class_dir), self.class_link)

    def remove_link(self):
        if self.class_link:
            try:
                os.unlink(self.class_link)
            except FileNotFoundError:
                pass
            self.class_link = None

    def remove(self, link_first=True):
        """Removes the entries; the caller closes accepted connections in between
        (see Reader.unplug). Safe to call twice."""
        if link_first:
            self.remove_link()
        if self.listener:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
            self.listener = None
        if self.node_path:
            try:
                os.unlink(self.node_path)
            except FileNotFoundError:
                pass
            self.node_path = None
        self.remove_link()
        if self.hid_dir:
            shutil.rmtree(self.hid_dir, ignore_errors=True)
            self.hid_dir = None
