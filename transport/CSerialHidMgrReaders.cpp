// The reader table: reader ids and pinning, the getters, attach (with the
// readers whose lock was not taken) and removal.

#include "CSerialHidMgr.h"
#include "CSerialHidMgrShared.h"

#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <algorithm>
#include <new>

using namespace std::chrono_literals;
using ryn::transport::RingBuffer;
using ryn::transport::detail::serHid;
namespace brisel = ryn::transport::brisel;

namespace {

// The pause, before scaling, between the ping, the version request and the last attach message.
constexpr auto kAttachStep = 500ms;
// A reader whose lock another program held at attach is offered again at this pace.
constexpr auto kHeldReaderPace = 5000ms;

const char* lockFailureText(ryn::transport::LockResult result)
{
    switch (result) {
    case ryn::transport::LockResult::Held: return "held by another program";
    case ryn::transport::LockResult::Gone: return "not taken, the reader left";
    case ryn::transport::LockResult::Stopped: return "not taken, the wait was ended by the stop";
    default: return "could not be taken";
    }
}

} // namespace

// The caller must hold m_lock. The slot is reader % kMaxDevices, and it matches only if its
// current id equals reader, so an id from an earlier plug of the same slot finds nothing.
CSerialHidMgr::Entry* CSerialHidMgr::entryLocked(int reader)
{
    if (reader < 0)
        return nullptr;
    Entry& e = m_entries[static_cast<size_t>(reader % kMaxDevices)];
    return e.readerId == reader ? &e : nullptr;
}

const CSerialHidMgr::Entry* CSerialHidMgr::entryLocked(int reader) const
{
    return const_cast<CSerialHidMgr*>(this)->entryLocked(reader);
}

bool CSerialHidMgr::IsAttached(int reader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return entryLocked(reader) != nullptr;
}

// The snapshot lets callers send without holding m_lock. Its fields can be stale once the lock is
// released.
bool CSerialHidMgr::pin(int reader, Target& target)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Entry* e = entryLocked(reader);
    if (!e)
        return false;
    target = {reader, e->handle, e->payloadMax, e->channel};
    return true;
}

bool CSerialHidMgr::stillServed(const Target& target) const
{
    // The caller must hold m_lock, and acquireCredit checks this on every pass.
    return !m_stopping && entryLocked(target.readerId) != nullptr;
}

int CSerialHidMgr::findFreeLocked() const
{
    for (int i = 0; i < kMaxDevices; ++i)
        if (m_entries[static_cast<size_t>(i)].readerId < 0)
            return i;
    return -1;
}

// Scans every slot for a live entry with this device handle. Returns the reader id, or -1 if none
// matches.
int CSerialHidMgr::findByHandle(int id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Entry& e : m_entries)
        if (e.readerId >= 0 && e.handle == id)
            return e.readerId;
    return -1;
}

int CSerialHidMgr::TranslateDeviceIdToTableIndex(int id)
{
    const int reader = findByHandle(id);
    if (reader < 0) {
        QLOG_ERROR() << "TranslateDeviceIdToTableIndex: error no device found";
        return -1;
    }
    // Gives the slot index, not the reader id, so it stays the same across plugs of the same slot.
    return reader % kMaxDevices;
}

int CSerialHidMgr::GetDeviceHandle(int reader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Entry* e = entryLocked(reader);
    return e ? e->handle : -1;
}

bool CSerialHidMgr::GetReader(int reader, int& handle, int& payloadMax)
{
    Target target;
    if (!pin(reader, target))
        return false;
    handle = target.handle;
    payloadMax = target.payloadMax;
    return true;
}

std::optional<std::string> CSerialHidMgr::entryText(int reader, std::string Entry::*field)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Entry* e = entryLocked(reader);
    if (!e)
        return std::nullopt;
    return e->*field;
}

// An attached reader gets its version for kind 1 and the fixed text "FEATURE UNIMPLEMENTED" for
// any other kind. An unattached reader gets nullopt.
std::optional<std::string> CSerialHidMgr::GetDeviceString(int reader, int kind)
{
    std::optional<std::string> version = entryText(reader, &Entry::version);
    if (version && kind != 1)
        return std::string("FEATURE UNIMPLEMENTED");
    return version;
}

std::optional<std::string> CSerialHidMgr::GetSerialNumber(int reader)
{
    return entryText(reader, &Entry::serial);
}

std::optional<std::string> CSerialHidMgr::GetLockName(int reader)
{
    return entryText(reader, &Entry::lockName);
}

std::vector<std::string> CSerialHidMgr::HeldLockNames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_heldLockNames;
}

// All fields are copied under one hold of m_lock, so they are consistent with each other.
std::optional<CSerialHidMgr::EntryState> CSerialHidMgr::entryState(int reader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Entry* e = entryLocked(reader);
    if (!e)
        return std::nullopt;
    EntryState s;
    s.index = reader % kMaxDevices;
    s.handle = e->handle;
    s.payloadMax = e->payloadMax;
    s.channel = e->channel;
    s.credits = e->credits;
    s.creditMax = e->creditMax;
    s.windowOpen = e->windowOpen;
    s.readerKind = e->readerKind;
    s.bytesAvailable = e->ring ? e->ring->available() : 0;
    s.versionKnown = e->versionKnown;
    return s;
}

// The entry is claimed before the lock is tried because the lock is requested by reader id. If the
// lock is not taken, the entry is freed again and the device is recorded by leaveUnserved. Returns
// the reader id, or -1.
int CSerialHidMgr::AddSerHidDevice(int arg)
{
    const std::string lockName = deviceLockName(arg & 0xffff);
    const int reader = claimEntry(arg, lockName);
    if (reader < 0)
        return -1;
    const LockResult locked = lockFirmwareUpgradeLock(reader);
    if (locked != LockResult::Taken) {
        freeEntry(reader);
        leaveUnserved(arg, lockName, locked);
        return -1;
    }
    startAttach(reader);
    return reader;
}

// The rule for a lock not taken, at attach and at every offer of a held reader:
// only a reader whose lock another program holds is offered again, until it is
// served or leaves. Any other cause is said once and the reader is left alone
// until its detach, which is then no unknown reader.
void CSerialHidMgr::leaveUnserved(int arg, const std::string& lockName, LockResult result)
{
    const int id = arg & 0xffff;
    const QString line =
        QStringLiteral("Reader lock of device %1 %2").arg(id).arg(QLatin1String(lockFailureText(result)));
    // A held lock puts the reader on the held list with 1 attempt and a due time one pace from
    // now. Every other result puts the handle on m_unservedReaders, where handleGone finds it.
    if (result == LockResult::Held) {
        QLOG_WARN() << qUtf8Printable(
            line + QStringLiteral("; offering the reader again every %1 s")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(kHeldReaderPace).count()));
        m_heldReaders.push_back({arg, lockName, 1, std::chrono::steady_clock::now() + ryn::scaled(kHeldReaderPace)});
        reportReaderTrouble();
        return;
    }
    if (result == LockResult::Failed)
        QLOG_WARN() << qUtf8Printable(line);
    else
        QLOG_INFO() << qUtf8Printable(line); // it left, or the program stops
    m_unservedReaders.push_back(id);
}

std::string CSerialHidMgr::deviceLockName(int id)
{
    return m_port.lockName ? m_port.lockName(id) : std::string();
}

int CSerialHidMgr::claimEntry(int arg, const std::string& lockName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // No free slot, or a failed ring allocation, returns -1. In both cases readerId stays
    // negative, so the slot remains free.
    const int index = findFreeLocked();
    if (index < 0) {
        QLOG_ERROR() << serHid(": AddSerHidDevice - no free entry, device").c_str() << (arg & 0xffff)
                     << "not served";
        return -1;
    }
    Entry& e = m_entries[static_cast<size_t>(index)];
    try {
        e.ring = std::make_unique<RingBuffer>();
    } catch (const std::bad_alloc&) {
        QLOG_ERROR() << serHid(" AddSerHidDevice - Failed to allocate serBuff", "SerHid").c_str();
        return -1;
    }
    // A new id for every plug of the entry. Ids run out after INT_MAX / 12 plugs
    // of one entry, far beyond any run.
    e.readerId = index + kMaxDevices * e.plugs++;
    e.handle = arg & 0xffff;
    e.payloadMax = arg >> 16;
    e.channel = 0;
    // One credit before any window size, with creditMax 0, so a credit grant before the window
    // size is capped to 0.
    e.credits = 1;
    e.creditMax = 0;
    e.windowOpen = false;
    e.versionKnown = false;
    e.version.clear();
    e.serial = kDefaultSerial;
    e.lockName = lockName;
    e.readerKind = 0;
    return e.readerId;
}

void CSerialHidMgr::startAttach(int reader)
{
    // Sends a ping, then a version request, then kAfterVersion, with pauses in between. If a stop
    // comes during a pause, the rest is not sent. The version reply later sends kOpen and queues
    // Ready.
    SendBriselMessage(reader, brisel::kPing, nullptr, 0);
    QLOG_DEBUG() << "Delay before sending version request";
    if (!sleepUnlessStopping(ryn::scaled(kAttachStep)))
        return;
    SendBriselMessage(reader, brisel::kVersionRequest, nullptr, 0);
    if (!sleepUnlessStopping(ryn::scaled(kAttachStep)))
        return;
    SendBriselMessage(reader, brisel::kAfterVersion, nullptr, 0);
}

// One attempt, without waiting, per held reader that is due: the input thread
// never blocks on another program's lock. Returns when the next one is due.
std::chrono::steady_clock::time_point CSerialHidMgr::offerHeldReaders()
{
    auto next = std::chrono::steady_clock::time_point::max();
    // The index advances only when the held reader stays in the list. After dropHeldReader erases
    // it, the same index already names the next one.
    for (size_t i = 0; i < m_heldReaders.size() && m_running;) {
        HeldReader& held = m_heldReaders[i];
        const auto now = std::chrono::steady_clock::now();
        if (held.due > now) {
            next = std::min(next, held.due);
            ++i;
            continue;
        }
        const int arg = held.arg;
        // Copied because dropHeldReader erases the element that held refers to.
        const std::string lockName = held.lockName;
        ++held.attempts;
        QLOG_INFO() << "Trying the reader lock of device" << (arg & 0xffff) << "again, attempt" << held.attempts;
        const int reader = claimEntry(arg, lockName);
        // Without a free entry the reader waits for the next offer, as when held.
        const LockResult result = reader >= 0 ? tryFirmwareUpgradeLock(reader) : LockResult::Held;
        if (result == LockResult::Taken) {
            dropHeldReader(i);
            QLOG_INFO() << "Reader lock of device" << (arg & 0xffff) << "is free; serving the reader";
            startAttach(reader);
            continue;
        }
        // The claimed entry is freed whenever the lock was not taken, so a held reader uses no
        // slot between offers.
        if (reader >= 0)
            freeEntry(reader);
        if (result != LockResult::Held) {
            dropHeldReader(i);
            leaveUnserved(arg, lockName, result);
            continue;
        }
        // Still held, so the next offer is one pace from this attempt.
        held.due = now + ryn::scaled(kHeldReaderPace);
        next = std::min(next, held.due);
        ++i;
    }
    return next;
}

void CSerialHidMgr::dropHeldReader(size_t position)
{
    m_heldReaders.erase(m_heldReaders.begin() + static_cast<std::ptrdiff_t>(position));
    // Reported after every removal so that HeldLockNames and onReaderTrouble see the shorter list.
    reportReaderTrouble();
}

void CSerialHidMgr::reportReaderTrouble()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The list is rebuilt under m_lock because HeldLockNames reads it through that lock.
        m_heldLockNames.clear();
        for (const HeldReader& held : m_heldReaders)
            m_heldLockNames.push_back(held.lockName);
    }
    // onReaderTrouble in this class does nothing with these counts.
    onReaderTrouble(m_readersWithoutAccess, m_silentReaders, static_cast<int>(m_heldReaders.size()));
}

CSerialHidMgr::LockResult CSerialHidMgr::tryFirmwareUpgradeLock(int reader)
{
    return lockFirmwareUpgradeLock(reader);
}

CSerialHidMgr::LockResult CSerialHidMgr::lockHandle(int handle, int retries)
{
    // With no lock function configured, every lock counts as taken.
    return m_port.lock ? m_port.lock(handle, retries) : LockResult::Taken;
}

void CSerialHidMgr::unlockHandle(int handle)
{
    if (m_port.unlock)
        m_port.unlock(handle);
}

void CSerialHidMgr::freeEntry(int reader)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* e = entryLocked(reader);
        if (!e)
            return;
        // A readerId of -1 makes every id lookup fail and marks the slot free. The plugs count is
        // kept, so the next claim of this slot gets a new id.
        e->readerId = -1;
        e->ring.reset();
        e->windowOpen = false;
        e->credits = 0;
    }
    // Woken senders find that stillServed is false and return unservedWriteResult.
    m_windowChanged.notify_all(); // senders waiting on this reader give up
}

void CSerialHidMgr::removeReader(int reader)
{
    // onDeviceRemoved runs while the entry is still attached, so it can still read the entry.
    onDeviceRemoved(reader);
    freeEntry(reader);
}

bool CSerialHidMgr::deviceStillPlugged(int handle)
{
    // With no function configured, a device never counts as plugged.
    return m_port.stillPlugged && m_port.stillPlugged(handle);
}

bool CSerialHidMgr::sleepUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Returns true when the full time passed without a stop. It waits on the credit condition, so
    // credit notifications wake it early, but the predicate is checked again and the wait
    // continues.
    return !m_windowChanged.wait_for(lock, duration, [this] { return m_stopping || !m_running.load(); });
}
