#pragma once

// The per-reader upgrade state machine.
//
// Threads: the transport's input thread calls DeviceAttach, DeviceDetach and
// CommandCallback; download workers call ProgressCallback; the DelayedStarter runs
// startUpdate; the GUI thread calls the page-facing functions and runs the slots
// and the reconnect timer. One std::mutex (m_mutex) guards every field below it.
// Nothing waits while holding it: the two fixed waits of an attempt and the take
// of the reader's lock (which may wait ten seconds) release it and re-check the
// attempt afterwards. Transport calls and signals made while it is held are queued
// and run once it is released (DeferringLock), with two exceptions made on purpose:
// requestSendCommand, whose receiver (the CommandSender, direct) only queues, and
// the release of the reader's lock (releaseDeviceLock), which must land before a
// later attempt takes the lock again; the transport's unlock neither waits nor
// calls back.
// An accepted start runs from its acceptance, not from its thread: m_startPending,
// set with the target in the accepting section and cleared by startUpdate in the
// section that moves the state on, keeps the target, refuses a second start and lets
// a stop or the reader's detach end it, so every accepted start ends with exactly one
// upgradeFinished.
// Pages get copies of reader records, never the records the state machine edits.
// A reader is named by the transport's reader id, which stands for one plug: what
// an attempt sends goes to its target's plug or nowhere, and an answer, a detach,
// a progress report or a send error of any other reader never moves it.

#include "upgrade/UpgradeStates.h"
#include "upgrade/UpgradeTransport.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CommandSender;
class DelayedStarter;
class DeviceUpgradeInfo;
class Linereader;
class QTimer;
class QTextStream;
class UpgradeFiles;
class UpgradeMatrix;

class FwUpdateMgr : public QObject
{
    Q_OBJECT
public:
    using DeviceInfoPtr = std::shared_ptr<const DeviceUpgradeInfo>;

    // The process-wide manager over the transport facade and ":/serial.reg"; created
    // on the first call (GUI thread). Throws LoadException when the matrix cannot be read.
    static FwUpdateMgr* instance();
    // The transport facade as the manager's transport (its callbacks reach the live manager).
    static std::shared_ptr<UpgradeTransport> facadeTransport();

    // A manager over any transport and matrix text; it becomes the target of the
    // transport callbacks until it is destroyed.
    FwUpdateMgr(std::shared_ptr<UpgradeTransport> transport, const QString& matrixText);
    ~FwUpdateMgr() override;

    // --- pages and service dialog (GUI thread) -------------------------------------
    bool startHid();
    void stopHid();
    // Chooses the target afresh (the reader with the lowest id) unless an attempt runs,
    // which keeps its own; a copy of the target, or null without one.
    DeviceInfoPtr setTargetDeviceInfo();
    // True when the start was accepted and the DelayedStarter runs. Refused while an
    // attempt runs, an accepted one whose thread has not begun included.
    bool updateTargetDeviceFirmware(bool force);
    bool sendCommand(int deviceId, const QString& cmd, bool force);
    // The reset request under the reader's lock (one attempt, no wait): accepted,
    // or refused (0) when the lock is not taken; *refusal, when given, then says why.
    int rebootDevice(int deviceId, UpgradeTransport::LockResult* refusal = nullptr);
    // True from an accepted start (also while its thread has not begun) until the
    // attempt ends; the service dialog leaves the reader alone meanwhile.
    bool isUpgradeInProgress() const;
    // The reader's firmware-upgrade lock around one service command: taken before
    // it is sent, given back after it unless an attempt runs by then (the attempt
    // then owns the lock). The take makes one attempt and never waits: false when
    // the lock is not taken, mostly because another program holds the reader (the
    // log and *refusal, when given, say why; nothing is sent). The release is true
    // when the lock was given back.
    bool takeServiceLock(int deviceId, UpgradeTransport::LockResult* refusal = nullptr);
    bool releaseServiceLock(int deviceId);
    // True from a service command (sendCommand with force) until its reply, its
    // refusal by the transport or its reader's removal. Meanwhile no other service
    // command is taken, and an attempt that starts holds its first query back.
    bool serviceCommandPending() const;
    // Called by the upgrading page when an attempt finished; the flag is kept for
    // that caller and read by nobody.
    void clearFinishFlag();
    // Ends a running attempt as a failure because the program is stopping: result 0,
    // software cause SW_UNKNOWN, `reason` as the report's possible issue, the
    // reader's lock released, upgradeFinished(0) emitted. False when none runs (an
    // accepted start runs, also before its thread has begun).
    bool abortAttempt(const QString& reason);
    void evaluateVersion(const QString& version, QTextStream& out) const;
    // Why a reader's lock was not taken, as the log and the status report say it:
    // "Reader in use by another program" (Held, also the report's possible issue),
    // "Reader no longer attached" (Gone), "Reader lock could not be taken" (Failed,
    // also the report's possible issue).
    static QString lockProblem(UpgradeTransport::LockResult result);

    // --- read access (any thread; copies) ------------------------------------------
    DeviceInfoPtr getTargetDevice() const;
    DeviceInfoPtr getPreviousTarget() const;
    // The record the status report describes: the target, else the previous target.
    DeviceInfoPtr getReportDevice() const;
    DeviceInfoPtr getDeviceInfo(int deviceId) const;
    QList<int> getDeviceIds() const;
    // Readers on the bus that cannot be used: nodes this user may not open,
    // readers that never answered, and readers whose lock another program holds
    // (readerTroubleChanged tells of changes).
    int getReadersWithoutAccess() const;
    int getSilentReaders() const;
    int getReadersHeldElsewhere() const;
    QString getDeviceVersion(int deviceId) const;
    QString getUpgradeMatrixText() const;
    int getState() const;
    int getSwCause() const;
    int getFwCause() const;
    QString getEvents() const;
    QString getPossibleIssue() const;
    QDateTime getStartTime() const;
    QDateTime getEndTime() const;
    QString getOldVersion() const;
    QString getNewVersion() const;
    int getStartUom() const;
    QString getStartMarket() const;
    QString getStartLanguage() const;
    int getUpgradeCount() const;

    int getUpgradeLimit() const;
    void setUpgradeLimit(int limit);
    bool getAdvisoryLockHeld() const;
    void setAdvisoryLockHeld(bool held);
    int getSequence() const;
    void setSequence(int sequence);
    bool getAllowSequentialUpgrades() const;
    // Applies the user configuration value of AllowSequentialUpgrades.
    void applySequentialUpgradesSetting(const QString& value);

    // --- transport callbacks -------------------------------------------------------
    void DeviceAttach(int deviceId);
    void DeviceDetach(int deviceId);
    void CommandCallback(int deviceId, int status, const unsigned char* text);
    void ProgressCallback(int value, int kind, int deviceId);
    void ReaderTrouble(int noAccess, int silent, int held);

    // DelayedStarter thread. A start whose reader lock is not taken ends at once,
    // with result 0: a reader that left as at its detach (SW_NO_TARGET_DEVICE);
    // else SW_UNKNOWN with the possible issue "Reader in use by another program"
    // (held elsewhere) or "Reader lock could not be taken" (any other failure).
    void startUpdate(std::shared_ptr<DeviceUpgradeInfo> device);

    // Plain functions handed to the transport; they forward to the live manager.
    static void deviceAttachThunk(int deviceId);
    static void deviceDetachThunk(int deviceId);
    static void commandCallbackThunk(int deviceId, int status, unsigned char* text);
    static void progressCallbackThunk(int value, int kind, int deviceId);
    static void readerTroubleThunk(int noAccess, int silent, int held);

    // Progress bar values of the two transfers.
    static int bootloaderBarValue(int percent);
    static int firmwareBarValue(int percent);

signals:
    void deviceAttached(int deviceId);
    void deviceDetached(int deviceId);
    void readerTroubleChanged(int noAccess, int silent, int held);
    void deviceProgress(int progress, int status);
    void upgradeFinished(int result);
    // The reply text is copied: the transport's buffer is gone by the time a
    // queued receiver runs.
    void commandResponse(int status, QByteArray text);
    void timerstart();
    void timerstop();
    void requestSendCommand(QString cmd, int deviceId);

public slots:
    // A command to `deviceId` did not reach the transport (`status`: its result).
    void senderError(int status, int deviceId);
    // The reconnect timer ran out. It ends the attempt only while the wait it was
    // started for still runs: not once the target is back (whether or not the stop
    // has reached the timer yet), and only after an attach that is under way when
    // it expires has been looked at.
    void reconnectTimeout();
    // The reconnect timer's start (a second start restarts the wait) and stop,
    // reached through timerstart and timerstop. They hide QObject::startTimer on
    // purpose: the manager uses no QObject timer events.
    void startTimer();
    void stopTimer();

private:
    class DeferringLock;
    using Record = std::shared_ptr<DeviceUpgradeInfo>;

    // Queued while locked, run after the lock is released.
    void defer(std::function<void()> work);
    void runDeferred(std::unique_lock<std::mutex>& lock);
    // Releases the lock for a fixed wait; false when the attempt ended meanwhile.
    bool waitUnlocked(std::unique_lock<std::mutex>& lock, int nominalMs);
    // Releases the lock until the service command has ended; false when the
    // attempt ended meanwhile.
    bool waitForServiceCommand(std::unique_lock<std::mutex>& lock);
    void endAttempt();
    // A restart of the target begins: it is expected to leave and come back.
    void expectRestart();
    // The target has left for its restart: the reconnect timer starts.
    void startReconnectWait();
    // The reconnect wait `wait` ran out (GUI thread; invoked by name when queued).
    Q_INVOKABLE void expireReconnectWait(quint64 wait);
    // After an attach: an expiry held back while attaches were under way is
    // decided now.
    void decideHeldExpiry();
    bool takeDeviceLock(std::unique_lock<std::mutex>& lock, const Record& device);
    // Logs what ended a starting attempt while it waited (for the reader's lock, the
    // 4 s, a service command): a stop, its reader's leaving, or another end.
    void logStartEnded(std::uint64_t attempt, int deviceId) const;

    // Everything below runs with m_mutex held.
    bool attemptRunning() const;
    // The state for the log, marked "(starting)" while the accepted start's thread has not run.
    QString attemptStateName() const;
    // The one transport call made under m_mutex (see the top of this file).
    void releaseDeviceLock(int deviceId);
    void abortUpgrade(int deviceId, int result, int swCause, int fwCause);
    // The target left outside a transfer: the attempt ends, result 0 and
    // SW_NO_TARGET_DEVICE, without releasing a lock (a reader that is gone holds none).
    void targetLeft();
    // The target becomes the previous target (which the status report describes).
    void releaseTargetDevice();
    void finishWithSuccess(const Record& target, const QString& logLine);
    bool send(int deviceId, const QString& cmd, bool force = false);
    void endServiceCommand();
    bool serviceReply(int deviceId, int status, const unsigned char* text);
    bool sendOrAbort(int deviceId, const QString& cmd, const char* failureText);
    void chooseTarget();
    Record findDevice(int deviceId) const;
    void completeDeviceAttach(std::unique_lock<std::mutex>& lock, int deviceId, const QString& version);
    void attachReturningTarget(std::unique_lock<std::mutex>& lock, const Record& record, const QString& version);
    void lookUpReturningTarget(const Record& record, const QString& version);
    void attachNewDevice(const Record& record, int deviceId);
    const char* idleTargetLeftText() const;
    void loadDeviceInfo(const Record& record, const QString& version);
    bool checkForUpgrade(const Record& record, const QString& version);
    void loadFiles(const Record& record);

    void handleFailure(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text);
    void handleSuccess(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text);
    void scriptStep(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text);
    void restartAfterBootloader(int deviceId);
    void confirmConfig(int deviceId, const unsigned char* text);
    void dropScript();

    // The reader dialogue: one row per state whose ok reply moves the attempt on
    // (FwUpdateMgrDialogue.cpp). takeOkReply runs the rows that take their reply
    // at once and passes any other reply to the script step; scriptDone runs those
    // that follow the script step.
    struct DialogueReply;
    struct DialogueStep;
    static const DialogueStep* dialogueStep(int state);
    void runDialogueStep(const DialogueStep& step, const DialogueReply& reply);
    void takeOkReply(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text);
    void scriptDone(std::unique_lock<std::mutex>& lock, int deviceId, const unsigned char* text);
    bool validate(const QString& reply, const QString& expected, const char* mismatchText);
    // False, with the attempt ended, when it has no target record any more.
    bool requireTarget(int deviceId);

    void processBrandName(const Record& device, const QString& reply);
    void processUom(std::unique_lock<std::mutex>& lock, const Record& device, const QString& reply);
    void resumeUpToDate(std::unique_lock<std::mutex>& lock, const Record& device);
    void requestMarket(const Record& device);
    void processMarket(const Record& device, const QString& reply);
    void processLanguage(const Record& device, const QString& reply);
    void processLanguageSet(std::unique_lock<std::mutex>& lock, const Record& device, const QString& reply);
    void processActiveSensor(std::unique_lock<std::mutex>& lock, const Record& device, const QString& reply);
    void prepareReader(std::unique_lock<std::mutex>& lock, const Record& device);
    void markUomInvalid(const Record& device);
    void sendBrandName(const Record& device);
    bool updateFromBrandname(const Record& device);

    void updateTargetDeviceFirmware_part2(const Record& device);
    // The two downloads differ in the image they write, their state and their log lines.
    enum class Image { Bootloader, Firmware };
    void startDownload(const Record& device, Image kind);
    void startFirmwareDownload(const Record& device) { startDownload(device, Image::Firmware); }
    // `state`: the download's own, to tell whether the attempt has moved on meanwhile.
    void downloadRefused(std::uint64_t attempt, int state);

    void startConfigurationUpdate(std::unique_lock<std::mutex>& lock, int deviceId);
    bool sendNextCommand(int deviceId);
    void languageStep(int deviceId);
    // Called with a target: languageStep, or takeOkReply for the row they follow, checked it.
    bool updateOpAmpOrUom(int deviceId, bool force);
    void brandNameStep(int deviceId);
    void rebootStep(int deviceId);

    const std::shared_ptr<UpgradeTransport> m_transport;
    std::unique_ptr<CommandSender> m_sender;
    QTimer* m_reconnectTimer = nullptr; // GUI thread only

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::function<void()>> m_deferred;
    bool m_stopping = false;
    std::uint64_t m_attempt = 0; // changes at every start and end of an attempt
    bool m_startPending = false; // a start was accepted, startUpdate has not run yet
    // The attempt (m_attempt's value) that abortAttempt stopped last.
    std::uint64_t m_stoppedAttempt = ~std::uint64_t(0);
    int m_serviceCommandDevice = -1; // reader of the service command awaiting its end; -1: none

    std::shared_ptr<const UpgradeMatrix> m_matrix; // immutable; copies share it
    std::unique_ptr<UpgradeFiles> m_files;
    std::unique_ptr<Linereader> m_scriptReader;
    std::shared_ptr<DelayedStarter> m_delayedStarter;

    int m_upgradeCount = 0;
    int m_upgradeLimit = 10;
    int m_fwCause = 0;
    int m_swCause = 0;
    bool m_advisoryLockHeld = false;
    int m_sequence = -1;
    bool m_allowSequentialUpgrades = true;
    int m_startUom = -1;
    QString m_events;
    int m_finishFlag = 0;
    QString m_possibleIssue;
    int m_state = UP_STATE_IDLE;
    QDateTime m_startTime;
    QDateTime m_endTime;
    QString m_oldVersion;
    QString m_newVersion;
    QString m_startMarket;
    QString m_startLanguage;
    QString m_lastCommand;
    QString m_expectedResponse;
    QString m_lastBrandName;
    QString m_expectedUom;
    QString m_expectedLanguage;
    QString m_expectedOpAmp;
    QMap<int, Record> m_devices;
    QMap<int, QString> m_versions; // the transport's version text per attached reader
    int m_readersWithoutAccess = 0;
    int m_silentReaders = 0;
    int m_readersHeldElsewhere = 0;
    Record m_target;
    // How far m_target got, for the log when its reader leaves while no attempt
    // runs: chosen only, started (its attempt ended keeping it: the active sensor),
    // or upgraded.
    enum class TargetStage { Chosen, Started, Upgraded };
    TargetStage m_targetStage = TargetStage::Chosen;
    // The target is back from its last restart (its attach was recognised): the
    // reconnect wait is over and a detach now is its leaving. Cleared when a
    // restart begins.
    bool m_targetBack = false;
    // Counts the reconnect waits (each restart of the target); m_timerWait is the
    // one the running timer was started for (GUI thread only).
    std::uint64_t m_restartWait = 0;
    std::uint64_t m_timerWait = 0;
    // Attaches between their first and their last locked step, and a wait whose
    // expiry came meanwhile (0: none), decided once they are done.
    int m_attachesInProgress = 0;
    std::uint64_t m_expiredWait = 0;
    Record m_previousTarget;
};
