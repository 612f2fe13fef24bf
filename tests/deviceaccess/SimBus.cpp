/*
 * Builds simulated hidraw readers on disk under the test root. Each SimReader writes a sysfs-like
 * HID device folder with uevent files and a class link, and a listening Unix SOCK_SEQPACKET socket
 * serves as its /dev node. makeNode starts a background thread that accepts host connections and
 * stores every packet received, while send pushes a report to the first open connection. One mutex
 * guards connections and received reports, and one condition variable wakes waitConnected and
 * waitReceived. unplug, also run by the destructor, removes the class link, stops the thread and
 * connections, closes the node, then deletes the folders.
 */
#include "SimBus.h"

#include "TestEnv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

std::string sysRoot() { return ryn::test::testRoot() + "/sys"; }
std::string devRoot() { return ryn::test::testRoot() + "/dev"; }

// Cuts the path at each slash after the first character, so a leading '/' never yields an empty
// mkdir; errors such as EEXIST are ignored, so repeating a call is harmless. Example: "/t/sys/a"
// makes "/t", then "/t/sys", then "/t/sys/a".
void mkdirs(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement; a file that cannot
    // be opened is skipped without any error.
    std::ofstream(path) << text;
}

std::string hex(unsigned value, int digits)
{
    char buffer[16];
    // The width comes from digits, zero-padded in uppercase: hex(0x4A21, 8) gives "00004A21" and
    // hex(10, 4) gives "000A".
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

} // namespace

// The first reader is hidraw0, and the counter starting at 10 gives its folder the suffix "000A".
std::atomic<int> SimBus::s_number{0};
std::atomic<int> SimBus::s_counter{10};

std::shared_ptr<SimReader> SimBus::plug(const SimReader::Options& options)
{
    // Post-increment on the atomics gives each plug its own number and counter, even when plugs
    // come from several threads.
    return std::make_shared<SimReader>(s_number++, s_counter++, options);
}

SimReader::SimReader(int number, int plugCounter, const Options& options) : m_number(number), m_options(options)
{
    const std::string name = "hidraw" + std::to_string(number);
    // With the default options and counter 10, this gives "0003:3C5D:4A21.000A".
    const std::string hidName =
        "0003:" + hex(options.vendor, 4) + ":" + hex(options.product, 4) + "." + hex(unsigned(plugCounter), 4);
    m_hidFolder = sysRoot() + "/devices/virtual/sim/" + hidName;
    m_classLink = sysRoot() + "/class/hidraw/" + name;
    m_node = devRoot() + "/" + name;
    // If the wake pipe cannot be made, the constructor returns with m_plugged false: no files are
    // written and unplug does nothing.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    // Unless deferNode is set, the node exists before any sysfs file. A failed makeNode leaves the
    // reader unplugged with no folders.
    if (!options.deferNode && !makeNode())
        return;

    const std::string classDevice = m_hidFolder + "/hidraw/" + name;
    mkdirs(classDevice);
    mkdirs(sysRoot() + "/class/hidraw");
    writeFile(m_hidFolder + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:" + hex(options.vendor, 8) + ":" +
                                           hex(options.product, 8) + "\nHID_NAME=Sim Reader\nHID_PHYS=" +
                                           options.phys + "\nHID_UNIQ=" + options.serial + "\nMODALIAS=hid:sim\n");
    // MINOR repeats the hidraw number, so each simulated reader has distinct device numbers.
    writeFile(classDevice + "/uevent", "MAJOR=240\nMINOR=" + std::to_string(number) + "\nDEVNAME=" + name + "\n");
    ::symlink("../..", (classDevice + "/device").c_str());
    ::symlink(("../../devices/virtual/sim/" + hidName + "/hidraw/" + name).c_str(), m_classLink.c_str());
    // Set only once the whole layout exists, so unplug removes only a complete layout.
    m_plugged = true;
}

SimReader::~SimReader()
{
    unplug();
    if (m_wake[0] >= 0) {
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
}

// Lowercases the serial and prints vendor and product as lowercase four-digit hex. The defaults
// give "locks/hid#vid_3c5d&pid_4a21#sn0001".
std::string SimReader::lockFile() const
{
    std::string serial = m_options.serial;
    std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::tolower(c); });
    char key[40];
    std::snprintf(key, sizeof key, "hid#vid_%04x&pid_%04x#", m_options.vendor, m_options.product);
    return ryn::test::testRoot() + "/locks/" + key + serial;
}

bool SimReader::makeNode()
{
    mkdirs(devRoot());
    // SOCK_SEQPACKET keeps message boundaries, so each recv in serve returns exactly one host
    // write.
    m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // With a mode: bound aside and renamed into place, so no scan sees other bits.
    const std::string bound = m_options.nodeMode < 0 ? m_node : m_node + ".new";
    // snprintf truncates a path longer than sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bound.c_str());
    // A failed socket() is caught here, along with bind and listen failures.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0)
        return false;
    if (m_options.nodeMode >= 0 &&
        (::chmod(bound.c_str(), mode_t(m_options.nodeMode)) != 0 || ::rename(bound.c_str(), m_node.c_str()) != 0))
        return false;
    // The thread captures this. stopServing, reached through unplug, joins it before the reader is
    // destroyed.
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SimReader::serve()
{
    for (;;) {
        // Rebuilt every round so that connections accepted or closed in the last round are
        // watched. Index 0 is the wake pipe, index 1 the listener, and the connections start at
        // index 2. With neverRead the connections are never polled, so host writes pile up in the
        // socket buffer.
        std::vector<struct pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        if (!m_options.neverRead) {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int c : m_connections)
                fds.push_back({c, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        // Any event on the wake pipe ends the thread; the byte is left unread.
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            // m_accepted only ever grows, so waitConnected stays true after the host disconnects.
            int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(c);
                ++m_accepted;
                m_cv.notify_all();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            unsigned char buffer[256];
            ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            // Zero (the peer closed) or an error closes the descriptor and removes it from the
            // list.
            if (n > 0) {
                m_received.emplace_back(buffer, buffer + n);
            } else {
                ::close(fds[i].fd);
                m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), fds[i].fd),
                                    m_connections.end());
            }
            m_cv.notify_all();
        }
    }
}

bool SimReader::waitConnected(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return m_accepted > 0; });
}

bool SimReader::send(const std::vector<unsigned char>& report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connections.empty())
        return false;
    // Never block for good: a host that stopped reading must not hang the test.
    struct pollfd p = {m_connections.front(), POLLOUT, 0};
    // Waits at most one second for room. MSG_DONTWAIT keeps the send itself from blocking,
    // MSG_NOSIGNAL avoids SIGPIPE from a closed host, and a short send counts as failure.
    if (::poll(&p, 1, 1000) != 1)
        return false;
    return ::send(p.fd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(report.size());
}

std::vector<std::vector<unsigned char>> SimReader::received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller reads it while the serving thread keeps appending.
    return m_received;
}

bool SimReader::waitReceived(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts every report since the plug, not since the last call.
    return m_cv.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

void SimReader::stopServing()
{
    // Only a running thread is signalled and joined, so a second call does nothing.
    if (m_thread.joinable()) {
        char c = 1;
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
}

void SimReader::dropConnections()
{
    // The thread stops first, so it never polls or reads a descriptor that is being closed here.
    // The listener stays open, but nothing accepts any more.
    stopServing();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int c : m_connections)
        ::close(c);
    m_connections.clear();
}

void SimReader::unplug()
{
    // This guard makes unplug run once, so a test and the destructor can both call it.
    if (!m_plugged)
        return;
    m_plugged = false;
    ::unlink(m_classLink.c_str());
    dropConnections();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    ::unlink(m_node.c_str());
    const std::string name = "hidraw" + std::to_string(m_number);
    const std::string classDevice = m_hidFolder + "/hidraw/" + name;
    ::unlink((classDevice + "/device").c_str());
    ::unlink((classDevice + "/uevent").c_str());
    ::rmdir(classDevice.c_str());
    ::rmdir((m_hidFolder + "/hidraw").c_str());
    ::unlink((m_hidFolder + "/uevent").c_str());
    ::rmdir(m_hidFolder.c_str());
}

// Only the HID folder's uevent is removed; the class link and the node stay.
void SimReader::breakEntry()
{
    ::unlink((m_hidFolder + "/uevent").c_str());
}
