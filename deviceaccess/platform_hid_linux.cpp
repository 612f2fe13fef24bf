// Linux calls behind reader discovery and report I/O.
#include "platform_hid.h"

#include "base/SmallFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform_hid {
namespace {

// Key under which the wake eventfd is watched; waitEvents swallows events with this key, so a
// caller key of UINT64_MAX would be taken for a wake-up.
const uint64_t kWakeKey = UINT64_MAX;

// "hidrawN" -> N, or -1.
int hidrawNumber(const char* name)
{
    // Needs at least one character after the prefix: "hidraw3" gives 3, while "hidraw" and
    // "hidraw3a" give -1.
    if (std::strncmp(name, "hidraw", 6) != 0 || !name[6] || std::strlen(name) > 16)
        return -1;
    int n = 0;
    for (const char* p = name + 6; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        // Decimal accumulation: "hidraw12" goes 1, then 12.
        n = n * 10 + (*p - '0');
    }
    return n;
}

bool readUevent(const std::string& path, std::map<std::string, std::string>* values)
{
    const auto text = ryn::readSmallFile(path, 4096);
    // An unreadable uevent, as from a device being unplugged, makes readEntry drop the entry.
    if (!text)
        return false;
    parseUevent(*text, values);
    return true;
}

bool parseHex(const std::string& text, unsigned* value)
{
    // Up to 8 hex digits, so the value fits a 32-bit unsigned.
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // strtoul would skip leading spaces and accept a sign; checking the first character refuses
    // those, and *end refuses trailing text.
    if (*end || !std::isxdigit(static_cast<unsigned char>(text[0])))
        return false;
    *value = unsigned(v);
    return true;
}

} // namespace

// Lines without '=' are ignored, and a later duplicate key overwrites an earlier one. Keys already
// in *values are kept. "DEVNAME=hidraw0\nMAJOR=240" adds DEVNAME to hidraw0 and MAJOR to 240.
void parseUevent(const std::string& text, std::map<std::string, std::string>* values)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            (*values)[line.substr(0, eq)] = line.substr(eq + 1);
        // Skips the newline; on a last line without one, end is text.size() and the loop ends.
        start = end + 1;
    }
}

bool parseHidId(const std::string& id, HidEntry* entry)
{
    size_t first = id.find(':');
    // "0003:00003C5D:00004A21" splits at both colons into bus 3, vendor 0x3C5D and product 0x4A21.
    size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    // Fields are written into entry as they parse, even when a later check fails. Vendor and
    // product must still fit 16 bits.
    return parseHex(id.substr(0, first), &entry->bus) &&
           parseHex(id.substr(first + 1, second - first - 1), &entry->vendor) &&
           parseHex(id.substr(second + 1), &entry->product) && entry->vendor <= 0xFFFF && entry->product <= 0xFFFF;
}

namespace {

bool inGroup(gid_t gid)
{
    if (gid == ::getegid())
        return true;
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    // If getgroups fails (for example with more than 256 groups), count is -1 and only the
    // effective group matches.
    return std::find(groups, groups + std::max(count, 0), gid) != groups + std::max(count, 0);
}

// 0 when this user may read and write the node, else an errno value.
int nodeAccess(const std::string& node)
{
    struct stat st;
    if (::stat(node.c_str(), &st) != 0)
        return errno;
    if (S_ISSOCK(st.st_mode)) {
        // A simulated reader: its mode bits stand for the hidraw node's.
        const unsigned bits = st.st_uid == ::geteuid() ? st.st_mode >> 6 : inGroup(st.st_gid) ? st.st_mode >> 3
                                                                                              : st.st_mode;
        return (bits & 6) == 6 ? 0 : EACCES;
    }
    // A hidraw node gets the kernel's own permission check.
    return ::access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

// Follows the class uevent's DEVNAME and the device link to the HID folder, whose uevent gives the
// ids and names. False drops the entry.
bool readEntry(const std::string& classDir, const std::string& name, const std::string& devRoot, HidEntry* entry)
{
    const std::string base = classDir + "/" + name;
    std::map<std::string, std::string> classValues, hidValues;
    if (!readUevent(base + "/uevent", &classValues))
        return false;
    // A missing DEVNAME reads as an empty string, which hidrawNumber rejects.
    const std::string devName = classValues["DEVNAME"];
    if (hidrawNumber(devName.c_str()) < 0)
        return false;
    char resolved[PATH_MAX];
    if (!::realpath((base + "/device").c_str(), resolved))
        return false;
    // The resolved folder's last component is the "BBBB:VVVV:PPPP.SSSS" name.
    const char* folder = std::strrchr(resolved, '/');
    entry->hidFolder = folder ? folder + 1 : resolved;
    if (!readUevent(std::string(resolved) + "/uevent", &hidValues) || !parseHidId(hidValues["HID_ID"], entry))
        return false;
    entry->name = hidValues["HID_NAME"];
    entry->phys = hidValues["HID_PHYS"];
    entry->uniq = hidValues["HID_UNIQ"];
    entry->node = devRoot + "/" + devName;
    const int error = nodeAccess(entry->node);
    if (error == EACCES || error == EPERM)
        entry->accessError = error; // listed: the caller decides when it is worth a word
    // Kept when the node is usable or only refused to this user; any other error, such as a
    // missing node, drops it.
    return error == 0 || entry->accessError != 0;
}

int connectSocket(const char* path, Node* node)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL.
    if (std::strlen(path) >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::strcpy(address.sun_path, path);
    // SEQPACKET keeps each report one message, as hidraw reads and writes whole reports.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    node->fd = fd;
    node->socket = true;
    return 0;
}

void noteIdentity(const struct stat& st, Node* node)
{
    node->device = uint64_t(st.st_dev);
    node->inode = uint64_t(st.st_ino);
}

// Only a name that is no longer there shows that it went; any other failure says nothing.
bool nameGone(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Stat follows links, as openNode did. A stat failure other than a vanished name counts as still
// the same file.
bool sameFile(const std::string& path, const Node& node)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return !nameGone(errno);
    return uint64_t(st.st_dev) == node.device && uint64_t(st.st_ino) == node.inode;
}

bool entryPresent(const std::string& path)
{
    // lstat checks the class entry itself, a link, not its target.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || !nameGone(errno);
}

// hidraw fails a write with ENODEV (ESHUTDOWN from some drivers) and a read with
// EIO only once the device is gone. A write's other errors (ETIMEDOUT, EIO, EPIPE
// from a stalled endpoint) come from the transfer and say nothing of its presence.
bool hidrawSaysGone(int error, bool reading)
{
    return error == ENODEV || error == ESHUTDOWN || (reading && error == EIO);
}

} // namespace

bool scanHidraw(const std::string& sysfsRoot, const std::string& devRoot, std::vector<HidEntry>* entries,
                int* error)
{
    const std::string classDir = sysfsRoot + "/class/hidraw";
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir) {
        *error = errno;
        // *error is set even for ENOENT, which still returns true as an empty scan.
        return errno == ENOENT;
    }
    std::vector<std::pair<int, std::string>> names;
    while (struct dirent* d = ::readdir(dir)) {
        int n = hidrawNumber(d->d_name);
        if (n >= 0)
            names.emplace_back(n, d->d_name);
    }
    ::closedir(dir);
    // Sorting by number puts hidraw10 after hidraw9, not after hidraw1.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        HidEntry entry;
        entry.number = name.first;
        entry.classEntry = classDir + "/" + name.second;
        if (readEntry(classDir, name.second, devRoot, &entry))
            entries->push_back(entry);
    }
    return true;
}

int openNode(const char* path, Node* node)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return errno;
    if (S_ISSOCK(st.st_mode)) {
        // A connected socket's descriptor names no file: the node's own identity stands.
        noteIdentity(st, node);
        return connectSocket(path, node);
    }
    int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    // Records the file actually opened, in case the name changed after the stat.
    if (::fstat(fd, &st) != 0) { // the file opened, had the name changed since the stat
        const int error = errno;
        ::close(fd);
        return error;
    }
    noteIdentity(st, node);
    node->fd = fd;
    node->socket = false;
    return 0;
}

void closeNode(Node* node)
{
    if (node->fd >= 0)
        ::close(node->fd);
    // Resetting fd makes a second closeNode harmless; the identity fields stay.
    node->fd = -1;
}

int readReport(const Node& node, unsigned char* data)
{
    for (;;) {
        ssize_t n = ::read(node.fd, data, kReportDataSize);
        if (n > 0)
            return int(n);
        // End of file comes from a socket peer that closed.
        if (n == 0)
            return -EPIPE;
        if (errno == EINTR)
            continue;
        // EAGAIN on this non-blocking descriptor means no report is waiting.
        return errno == EAGAIN ? 0 : -errno;
    }
}

int writeReport(const Node& node, const unsigned char* report, int timeoutMs)
{
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        ssize_t n = node.socket ? ::send(node.fd, report, kReportSize, MSG_NOSIGNAL)
                                : ::write(node.fd, report, kReportSize);
        if (n == kReportSize)
            return 0;
        // A partial report counts as failed.
        if (n >= 0)
            return EIO;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        struct pollfd p = {node.fd, POLLOUT, 0};
        // Each round waits up to timeoutMs again, so several EAGAIN rounds can together exceed it.
        // An interrupted poll retries the write.
        int ready = ::poll(&p, 1, timeoutMs);
        if (ready == 0)
            return ETIMEDOUT;
        if (ready < 0 && errno != EINTR)
            return errno;
    }
}

bool stillPlugged(const Node& node, const std::string& nodePath, const std::string& classEntry, int error,
                  bool reading)
{
    // Socket errors say nothing of presence; only its files decide.
    if (!node.socket && hidrawSaysGone(error, reading))
        return false;
    return sameFile(nodePath, node) && entryPresent(classEntry);
}

int openPoller(Poller* poller)
{
    poller->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller->epfd < 0)
        return errno;
    poller->wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // errno holds the failure of eventfd or of epoll_ctl inside watch.
    if (poller->wakefd < 0 || watch(poller, poller->wakefd, kWakeKey) != 0) {
        int error = errno;
        closePoller(poller);
        return error;
    }
    return 0;
}

void closePoller(Poller* poller)
{
    if (poller->wakefd >= 0)
        ::close(poller->wakefd);
    if (poller->epfd >= 0)
        ::close(poller->epfd);
    poller->wakefd = poller->epfd = -1;
}

int watch(Poller* poller, int fd, uint64_t key)
{
    struct epoll_event event;
    std::memset(&event, 0, sizeof event);
    // Level-triggered, so unread data keeps reporting. EPOLLRDHUP makes a socket peer's shutdown
    // show as a hangup.
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = key;
    return ::epoll_ctl(poller->epfd, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : errno;
}

void unwatch(Poller* poller, int fd)
{
    ::epoll_ctl(poller->epfd, EPOLL_CTL_DEL, fd, nullptr);
}

void wake(Poller* poller)
{
    // Wakes before the next wait add to one counter and produce a single wake-up.
    uint64_t one = 1;
    (void)!::write(poller->wakefd, &one, sizeof one);
}

int waitEvents(Poller* poller, std::vector<PollEvent>* events, bool* woken)
{
    struct epoll_event ready[32];
    // At most 32 events per call; the rest arrive on the next call.
    int n = ::epoll_wait(poller->epfd, ready, 32, -1);
    if (n < 0)
        return errno == EINTR ? 0 : errno;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.u64 == kWakeKey) {
            uint64_t count;
            (void)!::read(poller->wakefd, &count, sizeof count);
            *woken = true;
            continue;
        }
        const uint32_t e = ready[i].events;
        // Events are appended to *events without clearing it, and an error counts as a hangup.
        events->push_back({ready[i].data.u64, (e & EPOLLIN) != 0, (e & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0});
    }
    return 0;
}

} // namespace platform_hid
