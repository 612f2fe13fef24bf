#pragma once

// A transport with one scripted reader behind it, for the manager's state-machine
// tests. It keeps the real threading: replies, attach and detach arrive on its own
// input thread, download progress on a worker thread, and at most one command is
// pending at a time.
//
// The reader answers "$name?" with its value of "name", stores "$name,value", and
// answers "$sn?" with its serial. A firmware download gives it the version of the
// row's destination; every reset makes it leave and come back under a new id. Its
// lock name is made from its serial, as the device layer makes it from HID_UNIQ.

#include "upgrade/UpgradeTransport.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FakeReaderTransport : public UpgradeTransport
{
public:
    // Refused: the transport itself refuses the command (sendCommand gives 0), so
    // it never reaches the reader. Held: the reply waits for answerHeld (a slow reader).
    enum class Fault { None, Fail, Silent, Unplug, Wrong, Refused, Held };

    // Whom the fake reports to (the manager's callbacks).
    struct Sink
    {
        std::function<void(int)> attach;
        std::function<void(int)> detach;
    };

    explicit FakeReaderTransport(Sink sink);
    ~FakeReaderTransport() override;

    // --- the reader (test thread) --------------------------------------------------
    void plug(const QString& serial, const QMap<QString, QString>& state);
    void unplug();
    QString value(const QString& key) const;
    // What the reader answers to `command` ("$sensor?", "$langset,16,17,18,6", ...),
    // from its `occurrence`-th sending on.
    void setFault(const QString& command, Fault fault, const QString& reply = QString(), int occurrence = 1);
    // A failed download delivers `code` (kind 0) after `atPercent`.
    void setDownloadFailure(bool bootloader, int code, int atPercent = 50);
    void setDownloadRefused(bool bootloader);
    // The reader does not come back after its next reset.
    void setStayAway(bool stayAway);
    // The reader comes back after its next reset, but another program holds its
    // lock: it is only counted as held (reader trouble), never attached.
    void setBackHeldElsewhere(bool held);
    // Another reader joins the bus while another program holds its lock: it is
    // only counted as held, never attached.
    void plugHeldElsewhere(const QString& serial);
    // Runs when the manager takes the reader's firmware-upgrade lock.
    void setLockHook(std::function<void(int)> hook);
    // Runs (on the input thread) when the manager asks for an attached reader's
    // serial number: inside its attach, before it knows which reader it is.
    void setAttachHook(std::function<void(int)> hook);
    // The next take of the lock reports `result` (a reader off the bus is Gone
    // without it).
    void setLockResult(LockResult result);
    // While held, attach, detach and replies queue up undelivered.
    void holdEvents(bool held);
    // Runs when the manager releases that lock, before the reader is unlocked.
    void setUnlockHook(std::function<void()> hook);
    // Commands sent while the reader was not locked (a real device layer drops them).
    QStringList commandsSentUnlocked() const;
    // The reader's restart at the end of a firmware download reaches the manager
    // before the download's completion report.
    void setRestartBeforeCompletion(bool early);
    // The reader reports this version after its firmware download.
    void setNewVersion(const QString& version);
    // Answers the command held by a Held fault now (with CMD Fail when `fail`);
    // false when none is held. The command's fault is dropped.
    bool answerHeld(bool fail = false);
    QStringList commands() const;
    int resets() const;
    int downloads() const;
    // Blocks until the input thread and any download worker are idle.
    void drain();
    // Nothing queued, running or downloading now.
    bool idle() const;
    // Calls of sendCommand, refused ones included.
    int sendCalls() const;

    // --- UpgradeTransport --------------------------------------------------------
    void startListening() override {}
    void stopListening() override {}
    int sendCommand(const char* text, ResponseCallback callback, int device) override;
    int upgradeBootloader(const QByteArray& image, ProgressCallback callback, int device) override;
    int upgradeFirmware(const QByteArray& image, ProgressCallback callback, int device) override;
    QString serialNumber(int device) override;
    QString version(int device) override;
    QString lockName(int device) override;
    QStringList heldLockNames() override;
    void resetReader(int device) override;
    LockResult lockFirmwareUpgradeLock(int device) override;
    LockResult tryFirmwareUpgradeLock(int device) override;
    void unlockFirmwareUpgradeLock(int device) override;
    void setReaderTroubleCallback(ReaderTroubleCallback callback) override;

private:
    struct FaultSpec
    {
        Fault fault = Fault::None;
        QString reply;
        int occurrence = 1;
    };

    void post(std::function<void()> work);
    void inputLoop();
    // heldAnswer: how answerHeld answers a held command (None or Fail).
    void answer(const QString& command, ResponseCallback callback, int device, Fault heldAnswer = Fault::Held);
    void leave();
    void comeBack();
    void addHeldReader(const QString& serial);
    static QString lockNameOf(const QString& serial);
    int startDownload(bool bootloader, ProgressCallback callback, int device);
    void runDownload(bool bootloader, ProgressCallback callback, int device);
    void leaveForRestart();
    void leaveForRestartLocked();
    void waitInputIdle();

    Sink m_sink;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_eventsHeld = false;
    std::thread m_input;
    std::vector<std::thread> m_workers;

    // Reader, guarded by m_mutex.
    QString m_serial;
    QMap<QString, QString> m_state;
    QMap<QString, FaultSpec> m_faults;
    int m_deviceId = -1; // -1: off the bus
    int m_nextId = 3;
    bool m_pending = false;
    bool m_downloading = false;
    bool m_stayAway = false;
    bool m_backHeld = false;
    ReaderTroubleCallback m_troubleCallback = nullptr;
    QStringList m_heldLockNames; // readers on the bus another program holds
    bool m_restartEarly = false;
    QString m_newVersion = QStringLiteral("2.4.8");
    int m_failCode[2] = {-1, -1};
    int m_failAt[2] = {50, 50};
    bool m_refused[2] = {false, false};
    QStringList m_commands;
    struct Held
    {
        QString command;
        ResponseCallback callback = nullptr;
        int device = -1;
    } m_held; // the command a Held fault keeps waiting
    int m_resets = 0;
    std::function<void(int)> m_lockHook;
    std::function<void(int)> m_attachHook;
    LockResult m_lockResult = LockResult::Taken; // for the next take only
    std::function<void()> m_unlockHook;
    bool m_locked = false; // like the device layer: one flag, no count
    QStringList m_unlockedCommands;
    int m_downloads = 0;
    int m_sendCalls = 0;
};
