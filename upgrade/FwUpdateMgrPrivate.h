#pragma once

// Internal to the manager's source files: the locked entry, fixed waits and the
// small text helpers the state machine shares.

#include "upgrade/FwUpdateMgr.h"

#include <QString>

namespace fwmgr {

inline const QString kProductBrand = QStringLiteral("Corvane Meridia");
constexpr int kAttachSettleMs = 100;
constexpr int kStartDelayMs = 4000;
constexpr int kConfigDelayMs = 5000;
constexpr int kReconnectMs = 30000;
constexpr int kSenderErrorPauseMs = 100;
// Longest wait of a starting attempt for a service command's end: beyond the
// transport's own reply time-out (60 s), which ends every command.
constexpr int kServiceCommandWaitMs = 65000;

inline QString name(int state) { return QLatin1String(stateName(state)); }
inline QString num(qint64 n) { return QString::number(n); }

// The reply without its line end (the last two characters), as the checks use it.
QString trimmedReply(const unsigned char* text);
// The reply without any CR or LF.
QString cleanedReply(const unsigned char* text);
// The states that wait for the reader to come back after a restart.
bool isRestartState(int state);

} // namespace fwmgr

// Holds m_mutex for one entry point; on the way out runs, unlocked, the transport
// calls and signals that the locked code queued.
class FwUpdateMgr::DeferringLock
{
public:
    explicit DeferringLock(FwUpdateMgr* manager) : m_manager(manager), lock(manager->m_mutex) {}
    ~DeferringLock() { m_manager->runDeferred(lock); }
    DeferringLock(const DeferringLock&) = delete;
    DeferringLock& operator=(const DeferringLock&) = delete;

private:
    FwUpdateMgr* m_manager;

public:
    std::unique_lock<std::mutex> lock;
};
