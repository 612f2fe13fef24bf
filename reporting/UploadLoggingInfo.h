#pragma once

#include "StatusSnapshot.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>

class AzureUploadFileToEndpoint;

// Gives the snapshot of a finished attempt.
using StatusSnapshotSource = std::function<StatusSnapshot()>;

// Turns the end of one upgrade attempt into a status report, saved and posted (posted
// from memory, so also when it could not be saved).
// One worker and one thread per attempt; the worker reports exactly once.
//
// Threads: created on the GUI thread and moved to its own thread, where
// slotSendStatus (queued; it calls the snapshot source) and
// slotAzureUploadFileFinished (direct, from the uploader on the same thread) run.
// uploadCompleted reaches the page queued.
class UploadLoggingInfo : public QObject
{
    Q_OBJECT
public:
    UploadLoggingInfo(int status, StatusSnapshotSource source);
    ~UploadLoggingInfo() override;

    // What a page does for a finished attempt: takes the snapshot now, on the calling
    // thread; makes a new thread and worker, wired to quit and delete themselves after
    // the one report, with `completed(success, outcome)` called on `context`'s thread;
    // and hands the outcome over 1000 ms later. `notSaved(path, reason)`, when
    // given, is called on `context`'s thread before `completed` when the report
    // could not be saved.
    // The returned thread is for reference only; it deletes itself when done.
    static QPointer<QThread> start(int outcome, StatusSnapshotSource source, QObject* context,
                                   std::function<void(bool, int)> completed,
                                   std::function<void(const QString&, const QString&)> notSaved = {});

public slots:
    void slotSendStatus(int status);
    void slotAzureUploadFileFinished(bool succeeded);

signals:
    void uploadCompleted(bool success, int fwStatus);
    // The report could not be saved: the file (or its folder) and why. Emitted
    // before uploadCompleted, so that a page can tell a report that was lost.
    void reportNotSaved(const QString& path, const QString& reason);
    void workFinished();

private:
    int m_status;
    StatusSnapshotSource m_source;
    AzureUploadFileToEndpoint* m_uploader = nullptr; // owned
    bool m_sent = false;     // the outcome arrived; later ones are ignored
    bool m_reported = false; // uploadCompleted was emitted
};
