/*
 * Simulates one reader behind UpgradeTransport for tests while keeping real threading. Every
 * member reads or writes the reader's state under m_mutex. post queues work, which the input
 * thread runs in order with the lock released, so attach, detach and replies reach the Sink and
 * the callbacks away from the test thread. Downloads run on their own worker threads, which only
 * the destructor joins. m_pending lets one command be outstanding at a time, and every attach
 * takes a fresh id, so commands, replies and downloads aimed at an older id are refused or
 * dropped.
 */
#include "FakeReaderTransport.h"

#include <QByteArray>

#include <utility>

#include <chrono>

FakeReaderTransport::FakeReaderTransport(Sink sink) : m_sink(std::move(sink))
{
    // The input thread starts at once, so plug may queue an attach as soon as construction
    // returns.
    m_input = std::thread([this] { inputLoop(); });
}

FakeReaderTransport::~FakeReaderTransport()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_stopping is set under the lock so the waiting predicate sees it. The input thread then
        // returns without running work still queued. Workers are joined after it, and their posts
        // are never run.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_input.join();
    for (auto& worker : m_workers)
        worker.join();
}

void FakeReaderTransport::post(std::function<void()> work)
{
    // Callers must already hold m_mutex. The notify wakes inputLoop as well as drain and
    // waitInputIdle.
    m_queue.push_back(std::move(work)); // caller holds m_mutex
    m_wake.notify_all();
}

void FakeReaderTransport::inputLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // While holdEvents(true) is in force, work builds up in the queue and none of it runs.
        m_wake.wait(lock, [this] { return m_stopping || (!m_queue.empty() && !m_eventsHeld); });
        if (m_stopping)
            return;
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        // m_busy is set before unlocking so that drain and idle do not take an empty queue for
        // idleness while work runs. The lock is released because work such as answer takes m_mutex
        // itself, and std::mutex is not recursive.
        m_busy = true;
        lock.unlock();
        work();
        lock.lock();
        m_busy = false;
        m_wake.notify_all();
    }
}

void FakeReaderTransport::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return m_queue.empty() && !m_busy && !m_downloading; });
}

bool FakeReaderTransport::idle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty() && !m_busy && !m_downloading;
}

int FakeReaderTransport::sendCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sendCalls;
}

// ---------------------------------------------------------------------------------
// Test side

void FakeReaderTransport::plug(const QString& serial, const QMap<QString, QString>& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serial = serial;
    m_state = state;
    // Ids start at 3 and grow with every attach and are never reused, so a caller still holding an
    // old id is refused.
    const int id = m_nextId++;
    m_deviceId = id;
    post([this, id] { m_sink.attach(id); });
}

void FakeReaderTransport::unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    leave();
}

void FakeReaderTransport::leave()
{
    // Calling leave when the reader is already off the bus does nothing, so no second detach is
    // posted.
    if (m_deviceId < 0)
        return;
    const int id = m_deviceId;
    m_deviceId = -1;
    // Clearing these makes a reply already queued for the old id drop out in answer, and it lets
    // the next reader send at once.
    m_pending = false; // the transport drops a pending command with its reader
    m_held = Held{};
    post([this, id] { m_sink.detach(id); });
}

// Callers hold m_mutex. With stayAway set, m_deviceId stays -1. With backHeld set, the reader is
// only counted as held and also keeps id -1.
void FakeReaderTransport::comeBack()
{
    if (m_stayAway)
        return;
    if (m_backHeld) {
        addHeldReader(m_serial);
        return;
    }
    const int id = m_nextId++;
    m_deviceId = id;
    post([this, id] { m_sink.attach(id); });
}

QString FakeReaderTransport::value(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.value(key);
}

void FakeReaderTransport::setFault(const QString& command, Fault fault, const QString& reply, int occurrence)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[command] = FaultSpec{fault, reply, occurrence};
}

void FakeReaderTransport::setDownloadFailure(bool bootloader, int code, int atPercent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failCode[bootloader ? 0 : 1] = code;
    m_failAt[bootloader ? 0 : 1] = atPercent;
}

void FakeReaderTransport::setDownloadRefused(bool bootloader)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused[bootloader ? 0 : 1] = true;
}

void FakeReaderTransport::setStayAway(bool stayAway)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stayAway = stayAway;
}

void FakeReaderTransport::setBackHeldElsewhere(bool held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backHeld = held;
}

void FakeReaderTransport::plugHeldElsewhere(const QString& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    addHeldReader(serial);
}

void FakeReaderTransport::addHeldReader(const QString& serial)
{
    m_heldLockNames << lockNameOf(serial); // caller holds m_mutex
    // The callback and the held count are captured when the work is posted, so the queued work
    // reads no members and needs no lock.
    post([callback = m_troubleCallback, held = m_heldLockNames.size()] {
        if (callback)
            callback(0, 0, held);
    });
}

QString FakeReaderTransport::lockNameOf(const QString& serial)
{
    // The name is a fixed prefix plus the lower-cased serial; for example, SN1 ends in sn1.
    return QStringLiteral("hid#vid_3c5d&pid_4a21#") + serial.toLower();
}

void FakeReaderTransport::setReaderTroubleCallback(ReaderTroubleCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_troubleCallback = callback;
}

void FakeReaderTransport::setRestartBeforeCompletion(bool early)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartEarly = early;
}

void FakeReaderTransport::setNewVersion(const QString& version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_newVersion = version;
}

QStringList FakeReaderTransport::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

int FakeReaderTransport::resets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

int FakeReaderTransport::downloads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads;
}

// ---------------------------------------------------------------------------------
// Transport side

int FakeReaderTransport::sendCommand(const char* text, ResponseCallback callback, int device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_sendCalls;
    QString command = QString::fromLocal8Bit(text);
    // A send is refused with 0 when the text lacks its final '\n', when a command is already
    // pending, or when the id is not the current one. m_sendCalls still counts it.
    if (!command.endsWith(QLatin1Char('\n')) || m_pending || device != m_deviceId)
        return 0;
    command.chop(1);
    // The command is recorded before the Refused check, so refused sends show in commands() and
    // count toward occurrence. With occurrence 2, the first send is accepted (count 1) and the
    // second is refused (count 2).
    m_commands << command;
    const FaultSpec fault = m_faults.value(command);
    if (fault.fault == Fault::Refused && m_commands.count(command) >= fault.occurrence)
        return 0;
    if (!m_locked)
        m_unlockedCommands << command;
    // m_pending stays set until answer clears it or the reader leaves.
    m_pending = true;
    post([this, command, callback, device] { answer(command, callback, device); });
    return kAccepted;
}

bool FakeReaderTransport::answerHeld(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_held.callback)
        return false;
    // Exchanging with an empty Held means a second answerHeld returns false. Removing the fault
    // lets a resend be answered normally.
    const Held held = std::exchange(m_held, Held{});
    m_faults.remove(held.command);
    const Fault fault = fail ? Fault::Fail : Fault::None;
    post([this, held, fault] { answer(held.command, held.callback, held.device, fault); });
    return true;
}

void FakeReaderTransport::answer(const QString& command, ResponseCallback callback, int device, Fault heldAnswer)
{
    int status = 1;
    QByteArray reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A reply is dropped if the reader left (pending cleared) or came back under a new id.
        if (!m_pending || device != m_deviceId)
            return;
        FaultSpec fault = m_faults.value(command);
        // The fault applies only from its occurrence-th sending on, counting every earlier send.
        if (m_commands.count(command) < fault.occurrence)
            fault.fault = Fault::None;
        // The default Held means no override. answerHeld passes None or Fail, and that replaces
        // the configured fault.
        if (heldAnswer != Fault::Held)
            fault.fault = heldAnswer; // answerHeld
        // With Silent, m_pending stays set, so every later send is refused until the reader
        // leaves.
        if (fault.fault == Fault::Silent)
            return; // the command stays pending
        if (fault.fault == Fault::Held) {
            m_held = Held{command, callback, device};
            return;
        }
        // With Unplug, the callback is never called, and leave posts the detach.
        if (fault.fault == Fault::Unplug) {
            leave();
            return;
        }
        // Pending is cleared before the callback runs, so the callback may send the next command
        // straight away.
        m_pending = false;
        if (fault.fault == Fault::Fail) {
            status = 0;
            reply = "CMD Fail\r\n";
        } else if (fault.fault == Fault::Wrong) {
            // An empty wrong reply comes without a line end: the reader said nothing.
            reply = fault.reply.isEmpty() ? QByteArray() : fault.reply.toUtf8() + "\r\n";
        } else if (command == QLatin1String("$sn?")) {
            reply = m_serial.toUtf8() + "\r\n";
        } else if (command.endsWith(QLatin1Char('?'))) {
            // mid strips the leading '$' and the trailing '?': "$version?" reads the key
            // "version". A missing key gives an empty value followed by "\r\n".
            reply = m_state.value(command.mid(1, command.size() - 2)).toUtf8() + "\r\n";
        } else {
            const int comma = command.indexOf(QLatin1Char(','));
            // "$langset,16,17" stores "16,17" under "langset". A command without a comma stores
            // nothing but is still answered.
            if (comma > 0)
                m_state[command.mid(1, comma - 1)] = command.mid(comma + 1);
            reply = "\r\n";
        }
    }
    // The callback runs outside the lock. The buffer belongs to this call's local reply, so it
    // lives only while the callback runs.
    callback(device, status, reinterpret_cast<unsigned char*>(reply.data()));
}

int FakeReaderTransport::upgradeBootloader(const QByteArray&, ProgressCallback callback, int device)
{
    return startDownload(true, callback, device);
}

int FakeReaderTransport::upgradeFirmware(const QByteArray&, ProgressCallback callback, int device)
{
    return startDownload(false, callback, device);
}

int FakeReaderTransport::startDownload(bool bootloader, ProgressCallback callback, int device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only one download runs at a time. Index 0 is the bootloader and index 1 is the firmware,
    // matching setDownloadFailure and setDownloadRefused.
    if (m_downloading || m_refused[bootloader ? 0 : 1] || device != m_deviceId)
        return 0;
    m_downloading = true;
    ++m_downloads;
    m_workers.emplace_back([this, bootloader, callback, device] { runDownload(bootloader, callback, device); });
    return kAccepted;
}

void FakeReaderTransport::runDownload(bool bootloader, ProgressCallback callback, int device)
{
    int failCode, failAt;
    bool early;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failCode = m_failCode[bootloader ? 0 : 1];
        failAt = m_failAt[bootloader ? 0 : 1];
        // An early restart applies only to a firmware download that is not set to fail.
        early = m_restartEarly && !bootloader && failCode < 0;
    }
    for (int percent : {1, 37, 55, 100}) {
        // With the default failAt of 50, progress 1 and 37 are reported, and then 55 reports
        // failCode with kind 0 instead.
        if (failCode >= 0 && percent > failAt) {
            callback(failCode, 0, device);
            break;
        }
        if (percent == 100 && early) {
            // The worker waits until the input thread has delivered the detach, so the manager
            // sees the restart before the 100% report.
            leaveForRestart(); // the detach reaches the manager first
            waitInputIdle();
        }
        callback(percent, percent == 100 ? 1 : 2, device);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // In the early case the reader has already left, so it only comes back. A bootloader download
    // or a failed one leaves the reader attached under the same id.
    if (early) {
        comeBack();
    } else if (failCode < 0 && !bootloader) {
        // The transport ends a firmware download by resetting the reader.
        leaveForRestartLocked();
        comeBack();
    }
    // This is cleared only after comeBack has queued the attach, so drain cannot return between
    // the two.
    m_downloading = false;
    m_wake.notify_all();
}

void FakeReaderTransport::leaveForRestart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    leaveForRestartLocked();
}

void FakeReaderTransport::leaveForRestartLocked()
{
    // Every firmware restart gives the reader m_newVersion.
    m_state[QStringLiteral("version")] = m_newVersion;
    ++m_resets;
    leave();
}

void FakeReaderTransport::waitInputIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Unlike drain, this ignores m_downloading, because the download worker itself calls it.
    m_wake.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

QString FakeReaderTransport::serialNumber(int device)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The hook is copied under the lock and run without it, so it may call other members, each
        // of which takes m_mutex. The id is checked only after the hook, so a hook that unplugs
        // the reader yields an empty serial.
        hook = m_attachHook;
    }
    if (hook)
        hook(device);
    std::lock_guard<std::mutex> lock(m_mutex);
    return device == m_deviceId ? m_serial : QString();
}

QString FakeReaderTransport::version(int device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return device == m_deviceId ? m_state.value(QStringLiteral("version")) : QString();
}

QString FakeReaderTransport::lockName(int device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return device == m_deviceId ? lockNameOf(m_serial) : QString();
}

QStringList FakeReaderTransport::heldLockNames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldLockNames;
}

void FakeReaderTransport::resetReader(int device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (device != m_deviceId)
        return;
    ++m_resets;
    // leave and comeBack run under one lock, so the detach and the new attach are queued back to
    // back.
    leave();
    comeBack();
}

void FakeReaderTransport::setLockHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockHook = std::move(hook);
}

void FakeReaderTransport::setAttachHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attachHook = std::move(hook);
}

void FakeReaderTransport::setLockResult(LockResult result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockResult = result;
}

void FakeReaderTransport::holdEvents(bool held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventsHeld = held;
    m_wake.notify_all();
}

FakeReaderTransport::LockResult FakeReaderTransport::lockFirmwareUpgradeLock(int device)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lock hook fires once, because the exchange clears it; the attach hook fires every
        // time.
        hook = std::exchange(m_lockHook, nullptr);
    }
    if (hook)
        hook(device);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The set result is used once and then reverts to Taken. Only Taken marks the reader locked.
    const LockResult result =
        device != m_deviceId ? LockResult::Gone : std::exchange(m_lockResult, LockResult::Taken);
    if (result == LockResult::Taken)
        m_locked = true;
    return result;
}

FakeReaderTransport::LockResult FakeReaderTransport::tryFirmwareUpgradeLock(int device)
{
    return lockFirmwareUpgradeLock(device);
}

void FakeReaderTransport::setUnlockHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unlockHook = std::move(hook);
}

void FakeReaderTransport::unlockFirmwareUpgradeLock(int)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The unlock hook also fires once, and it runs before m_locked is cleared.
        hook = std::exchange(m_unlockHook, nullptr);
    }
    if (hook)
        hook();
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is one flag and no count: two takes followed by one release leave the reader unlocked.
    m_locked = false;
}

QStringList FakeReaderTransport::commandsSentUnlocked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unlockedCommands;
}
