#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The system calls behind reader discovery and report I/O (Linux:
// platform_hid_linux.cpp): the sysfs hidraw scan, opening a node (a hidraw
// device, or the Unix socket of a simulated reader), one report in or out,
// whether a reader whose I/O failed is still plugged, and the epoll loop of the
// I/O thread. Functions that can fail return 0 or errno.
namespace platform_hid {

const int kReportDataSize = 64;
const int kReportSize = 65; // report id 0 + 64 data bytes

// One hidraw entry of the scan.
struct HidEntry {
    int number = -1;        // N of hidrawN
    std::string classEntry; // <ZIV_SYSFS_ROOT>/class/hidraw/hidrawN
    std::string node;       // <ZIV_DEV_ROOT>/<DEVNAME>
    std::string hidFolder;  // name of the HID device folder, "BBBB:VVVV:PPPP.SSSS"
    unsigned bus = 0, vendor = 0, product = 0;
    std::string name, phys, uniq;
    int accessError = 0; // EACCES or EPERM: this user may not open the node
};

// KEY=value lines of a uevent file.
void parseUevent(const std::string& text, std::map<std::string, std::string>* values);
// HID_ID "0003:00003C5D:00004A21" -> bus, vendor, product; false when malformed.
bool parseHidId(const std::string& id, HidEntry* entry);

// Lists <sysfsRoot>/class/hidraw in hidraw-number order. Entries that cannot be
// read (being unplugged) are left out; one whose node this user may not open is
// listed with its accessError. A socket node (simulated reader) is judged by its
// mode bits as the kernel judges a hidraw node for a user without privileges, so
// it can be refused to root as well.
// A missing class folder is an empty scan; false (with *error) when it cannot be listed.
bool scanHidraw(const std::string& sysfsRoot, const std::string& devRoot, std::vector<HidEntry>* entries,
                int* error);

// An opened reader, with the identity of the file that was opened (a link is
// followed, as the open follows it).
struct Node {
    int fd = -1;
    bool socket = false;
    uint64_t device = 0, inode = 0;
};

// Opens a node for reading and writing, non-blocking; a socket node is connected.
int openNode(const char* path, Node* node);
void closeNode(Node* node);

// Reads one report into data (kReportDataSize bytes). >0 bytes read, 0 nothing
// waiting, -errno on failure (-EPIPE for a peer that closed).
int readReport(const Node& node, unsigned char* data);
// Writes one 65-byte report; waits up to timeoutMs for room on a socket.
int writeReport(const Node& node, const unsigned char* report, int timeoutMs);
// Whether a reader whose read (reading) or write failed with `error` is still on
// the bus. It has left when its node no longer names the file that was opened,
// when its sysfs class entry is gone, or, for a hidraw node, on the kernel's
// errors for a device that has gone (ENODEV, ESHUTDOWN; EIO from a read). A
// socket node (simulated reader) is judged by its files only: a connection the
// reader closed while its files stay is a reader still plugged.
bool stillPlugged(const Node& node, const std::string& nodePath, const std::string& classEntry, int error,
                  bool reading);

// epoll with an eventfd for wake-up.
struct Poller {
    int epfd = -1;
    int wakefd = -1;
};
int openPoller(Poller* poller);
void closePoller(Poller* poller);
int watch(Poller* poller, int fd, uint64_t key);
void unwatch(Poller* poller, int fd);
void wake(Poller* poller);
struct PollEvent {
    uint64_t key;
    bool readable;
    bool hangup;
};
// Blocks until something happens; *woken when wake() was called.
int waitEvents(Poller* poller, std::vector<PollEvent>* events, bool* woken);

} // namespace platform_hid
