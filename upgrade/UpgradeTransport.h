#pragma once

// What the upgrade manager uses of the transport: text commands, the two
// downloads, the reader's identity, the reset request and the per-reader
// firmware-upgrade lock. FWUpdateLibTransport forwards to the process-wide
// transport facade; tests put a fake in its place.
//
// A reader is named by its device id: one plug, given at its attach and never
// given to another reader. Every call for a reader that has left fails (a command
// as kReaderGone, a lock as Gone) and reaches no other reader.
//
// Every function may be called from any thread. The manager calls them with its
// own lock released, except unlockFirmwareUpgradeLock: that one it calls under its
// lock, so it must neither wait nor call back into the manager.

#include "ReaderLock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class UpgradeTransport
{
public:
    using ResponseCallback = void (*)(int device, int status, unsigned char* text);
    using ProgressCallback = void (*)(int value, int kind, int device);
    using ReaderTroubleCallback = void (*)(int noAccess, int silent, int held);
    using LockResult = ryn::transport::LockResult;

    // Result of an operation that was started or sent (anything else: refused).
    static constexpr int kAccepted = 2;
    // sendCommand's result when the reader has left: nothing was sent.
    static constexpr int kReaderGone = -1;

    virtual ~UpgradeTransport() = default;

    virtual void startListening() = 0;
    virtual void stopListening() = 0;

    // One line of text (with its line feed) to the reader; the reply arrives once
    // through `callback` on the transport's input thread. kAccepted, kReaderGone
    // (known at the write, before the detach arrives), or refused.
    virtual int sendCommand(const char* text, ResponseCallback callback, int device) = 0;

    // The transport copies the image before it returns.
    virtual int upgradeBootloader(const QByteArray& image, ProgressCallback callback, int device) = 0;
    virtual int upgradeFirmware(const QByteArray& image, ProgressCallback callback, int device) = 0;

    // Empty when the transport holds none for that reader.
    virtual QString serialNumber(int device) = 0;
    virtual QString version(int device) = 0;
    // The name of the reader's lock file, the one identity that a reader whose lock
    // another program holds still shows: the same at every plug of one physical
    // reader (and so across its restarts) when it has a serial or port text, else
    // new at every plug. Empty when unknown.
    virtual QString lockName(int device) = 0;
    // The lock names of the readers on the bus whose lock another program holds
    // (those the trouble callback counts as held).
    virtual QStringList heldLockNames() = 0;

    virtual void resetReader(int device) = 0;

    // The reader's firmware-upgrade lock (its lock file). Until it is held the
    // device layer passes nothing to or from the reader: writes fail.
    // lockFirmwareUpgradeLock waits (ten one-second tries, time scale applies);
    // tryFirmwareUpgradeLock makes one attempt and never waits. Both give Taken
    // when the lock is held (also when it already was), else why not: Held by
    // another program, Gone when no such reader is attached (also when it left
    // during the wait), Failed for any other reason.
    virtual LockResult lockFirmwareUpgradeLock(int device) = 0;
    virtual LockResult tryFirmwareUpgradeLock(int device) = 0;
    virtual void unlockFirmwareUpgradeLock(int device) = 0;

    // Readers on the bus that cannot be used (nodes this user may not open,
    // readers that never answered, readers whose lock another program holds),
    // reported on the input thread as they change. A transport without such
    // readers never calls it.
    virtual void setReaderTroubleCallback(ReaderTroubleCallback) {}
};
