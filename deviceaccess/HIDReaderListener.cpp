/*
 * Finds HID readers by scanning the hidraw entries under the sysfs and dev roots on its own
 * thread, once at start and then once per scaled second. Each entry whose vendor and product key
 * matches a registered interface gets an identity and lock name from describe; a new identity is
 * offered to that interface's connect callback, and a known identity missing from a scan goes to
 * its disconnect callback. AddListener registers the callbacks before StartListener starts the
 * thread; StopListener ends the thread and forgets every registration and all plug state. m_mutex
 * guards the key and callback tables; the callbacks are called outside it.
 */
#include "HIDReaderListener.h"

#include "ReaderTrouble.h"
#include "ZIVConfig.h"
#include "ZIVLog.h"
#include "platform_files.h"
#include "platform_hid.h"

#include "base/TimeScale.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

using namespace platform_ipc;

namespace {

std::string keyText(unsigned vendor, unsigned product)
{
    char key[32];
    // Each id is masked to 16 bits, so the four hex digits never widen: vendor 0x1234 and product
    // 0xab give "vid_1234&pid_00ab".
    std::snprintf(key, sizeof key, "vid_%04x&pid_%04x", vendor & 0xFFFF, product & 0xFFFF);
    return key;
}

// Device-supplied text: lower case, and only [a-z0-9._&-].
std::string component(const std::string& text)
{
    std::string out;
    // Only the first 120 characters are kept, and anything outside the set becomes '_':
    // "USB-1/2:1.0" gives "usb-1_2_1.0", so no separator or space reaches the identity or the lock
    // name.
    for (char c : text.substr(0, 120)) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '&' || c == '-';
        out += plain ? c : '_';
    }
    return out;
}

} // namespace

HIDReaderListener& HIDReaderListener::instance()
{
    static HIDReaderListener* listener = new HIDReaderListener; // never destroyed
    return *listener;
}

HIDDeviceInfo HIDReaderListener::describe(unsigned vendor, unsigned product, const std::string& uniq,
                                          const std::string& phys, const std::string& hidFolder)
{
    const std::string head = "hid#" + keyText(vendor, product) + "#";
    // The serial text is preferred; the physical port text is used only when the serial is empty.
    const std::string where = component(uniq.empty() ? phys : uniq);
    const std::string folder = component(hidFolder);
    HIDDeviceInfo info;
    // The identity carries both the serial or port text and the hidraw folder, so it changes with
    // each plug even for the same reader.
    info.identity = head + where + "#" + folder;
    // Without a serial or port text only the plug itself identifies the reader.
    info.lockName = (head + (where.empty() ? folder : where)).substr(0, 200);
    return info;
}

void HIDReaderListener::AddListener(const InterfaceConfig& configuration, ConnectFn connect,
                                    DisconnectFn disconnect)
{
    if (configuration.hid.kind != ZIV_INTERFACE_HID) {
        ZIVLog(ZIV_LOG_WARN, "HIDReaderListener", "AddListener", "Interface type for '%s' is not HID\n",
               configuration.name);
        return;
    }
    const std::string key = keyText(unsigned(configuration.hid.vendorId), unsigned(configuration.hid.productId));
    std::lock_guard<std::mutex> lock(m_mutex);
    // One interface per vendor and product pair: a second configuration with the same pair is
    // ignored and the first keeps its callbacks.
    if (m_keys.count(key)) {
        ZIVLog(ZIV_LOG_WARN, "HIDReadListener", "AddListener", "Ignoring already existing interface %s\n",
               key.c_str());
        return;
    }
    m_keys[key] = configuration.id;
    m_connect[configuration.id] = std::move(connect);
    m_disconnect[configuration.id] = std::move(disconnect);
    ZIVLog(ZIV_LOG_DEBUG, "HIDReaderListener", "AddListener", "Added '%s'\n", configuration.name);
}

bool HIDReaderListener::StartListener()
{
    if (m_started) {
        ZIVLog(ZIV_LOG_WARN, "HIDReaderListener", "StartListener", "HID Listener already started\n");
        return false;
    }
    // The roots can be moved by the environment; they are read once, at start.
    m_sysfsRoot = platform_files::envOr("ZIV_SYSFS_ROOT", "/sys");
    m_devRoot = platform_files::envOr("ZIV_DEV_ROOT", "/dev");
    // An auto-reset event that starts unset; StopListener closes it, which makes the thread's wait
    // fail and its loop end.
    m_signal = CreateIPCEvent(nullptr, false, false);
    if (CreateIPCThread(&m_thread, ListenerThread, this, false) != 0) {
        ZIVLog(ZIV_LOG_ERROR, "HIDReaderListener", "StartListener", "Unable to start listener thread, error %d\n",
               errno);
        CloseIPCHandle(m_signal);
        m_signal = nullptr;
        return false;
    }
    ZIVLog(ZIV_LOG_DEBUG, "HIDReaderListener", "StartListener", "Listener thread started\n");
    m_started = true;
    return true;
}

void HIDReaderListener::StopListener()
{
    if (m_started) {
        CloseIPCHandle(m_signal); // the thread's wait fails: it leaves at once
        JoinIPCThread(m_thread, IPC_INFINITE);
        m_signal = m_thread = nullptr;
        m_started = false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.clear();
    m_connect.clear();
    m_disconnect.clear();
    m_known.clear();
    m_retry.clear();
    m_denied.clear();
}

bool HIDReaderListener::EnumerateHIDDevices(std::vector<Found>* found)
{
    std::vector<platform_hid::HidEntry> entries;
    int error = 0;
    if (!platform_hid::scanHidraw(m_sysfsRoot, m_devRoot, &entries, &error)) {
        ZIVLog(ZIV_LOG_ERROR, "HIDReaderListener", "EnumerateHIDDevices",
               "Unable to start HID Devices enumeration, error %d\n", error);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const platform_hid::HidEntry& entry : entries) {
        auto key = m_keys.find(keyText(entry.vendor, entry.product));
        if (key == m_keys.end())
            continue;
        // Matching entries beyond kMaxDevicesPerScan are left out of this scan.
        if (int(found->size()) == kMaxDevicesPerScan)
            break;
        Found f;
        f.device = describe(entry.vendor, entry.product, entry.uniq, entry.phys, entry.hidFolder);
        f.device.node = entry.node;
        f.device.classEntry = entry.classEntry;
        f.device.name = entry.name;
        f.interfaceId = key->second;
        f.vendor = entry.vendor;
        f.product = entry.product;
        f.accessError = entry.accessError;
        found->push_back(f);
    }
    return true;
}

void HIDReaderListener::ListenerThread(void* self)
{
    static_cast<HIDReaderListener*>(self)->run();
}

void HIDReaderListener::run()
{
    const uint32_t pollMs = uint32_t(ryn::scaledMs(1000));
    do {
        scanAndReport();
    } while (WaitIPCEvent(m_signal, pollMs) == IPC_WAIT_TIMEOUT);
    ZIVLog(ZIV_LOG_DEBUG, "HIDReaderListener", "ListenerThread", "Listener thread exit\n");
}

// A failed scan changes nothing: it is logged and the next poll tries again.
void HIDReaderListener::scanAndReport()
{
    std::vector<Found> scan;
    if (!EnumerateHIDDevices(&scan))
        return;
    std::set<std::string> present;
    for (const Found& f : scan) {
        present.insert(f.device.identity);
        // A known identity is only noted as present: each plug is offered once until it leaves.
        if (m_known.count(f.device.identity))
            continue;
        if (f.accessError) {
            noAccess(f);
            continue;
        }
        if (m_denied.erase(f.device.identity))
            ReaderTrouble::Report(ReaderTrouble::NO_ACCESS, f.device.identity, false);
        // Counts this plug's retried connects; at 0 the interface logs an open failure loudly,
        // later attempts quietly.
        int& attempts = m_retry[f.device.identity];
        if (attempts == 0)
            ZIVLog(ZIV_LOG_DEBUG, "HIDReaderListener", "ListenerThread", "New device '%s' connected\n",
                   f.device.identity.c_str());
        // Copied under m_mutex and called outside it, so the callback can take its own locks
        // without holding up AddListener.
        ConnectFn connect;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_connect.find(f.interfaceId);
            if (it != m_connect.end())
                connect = it->second;
        }
        int result = connect ? connect(f.device, f.interfaceId, attempts) : CONNECT_REFUSED;
        // A retry leaves the identity unknown, so the next scan offers it again with one more
        // attempt; opened or refused, it becomes known and is not offered again until it leaves
        // and comes back.
        if (result == CONNECT_RETRY) {
            ++attempts;
            continue;
        }
        m_retry.erase(f.device.identity);
        m_known[f.device.identity] = f.interfaceId;
    }
    // Each known identity missing from this scan gets its disconnect once and is forgotten, so a
    // later return counts as a new plug.
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        ZIVLog(ZIV_LOG_DEBUG, "HIDReaderListener", "ListenerThread", "device '%s' disconnected\n", it->first.c_str());
        DisconnectFn disconnect;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto cb = m_disconnect.find(it->second);
            if (cb != m_disconnect.end())
                disconnect = cb->second;
        }
        if (disconnect)
            disconnect(it->first, it->second);
        it = m_known.erase(it);
    }
    // Retry counts of readers that left are dropped, so a new plug starts again at attempt 0.
    for (auto it = m_retry.begin(); it != m_retry.end();)
        it = present.count(it->first) ? std::next(it) : m_retry.erase(it);
    // No-access entries of readers that left are withdrawn and forgotten.
    for (auto it = m_denied.begin(); it != m_denied.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        ReaderTrouble::Report(ReaderTrouble::NO_ACCESS, it->first, false);
        it = m_denied.erase(it);
    }
}

// udev grants the desktop user access a moment after the node appears: a node
// still refused at the next scan needs the user's help, said once per plug.
void HIDReaderListener::noAccess(const Found& f)
{
    int& scans = m_denied[f.device.identity];
    // First refused scan: 0 becomes 1, below 2, so nothing is said. Second: 1 becomes 2, so the
    // warning and report go out. Later scans find 2 and return: said once per plug.
    if (scans >= 2 || ++scans < 2)
        return;
    ZIVLog(ZIV_LOG_WARN, "HIDReaderListener", "ListenerThread",
           "Reader '%s' found, but its node %s cannot be opened: %s. Access is granted by the udev rule "
           "70-kestor-readers.rules (install it, reload udev, plug the reader in again): SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", "
           "ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
           f.device.identity.c_str(), f.device.node.c_str(), std::strerror(f.accessError), f.vendor & 0xFFFF,
           f.product & 0xFFFF);
    ReaderTrouble::Report(ReaderTrouble::NO_ACCESS, f.device.identity, true);
}
