#include "UploadLoggingInfo.h"

#include "AzureUploadFileToEndpoint.h"
#include "LoggingEndpoint.h"
#include "StatusReport.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <QTimer>

namespace {
constexpr int kSendDelayMs = 1000;
}

UploadLoggingInfo::UploadLoggingInfo(int status, StatusSnapshotSource source)
    : m_status(status), m_source(std::move(source))
{
    QLOG_DEBUG() << "Constructor for UploadLoggingInfoThread";
}

UploadLoggingInfo::~UploadLoggingInfo()
{
    delete m_uploader;
}

QPointer<QThread> UploadLoggingInfo::start(int outcome, StatusSnapshotSource source, QObject* context,
                                           std::function<void(bool, int)> completed,
                                           std::function<void(const QString&, const QString&)> notSaved)
{
    // The snapshot is taken here, on the thread the manager lives on, and handed over
    // as a value: the worker thread never reads the manager.
    StatusSnapshot snapshot = source ? source() : StatusSnapshot();
    auto* thread = new QThread;
    auto* worker = new UploadLoggingInfo(1, [snapshot = std::move(snapshot)] { return snapshot; });
    worker->moveToThread(thread);
    // Both queued to `context` from the worker's thread, so they arrive in order.
    if (notSaved)
        connect(worker, &UploadLoggingInfo::reportNotSaved, context, std::move(notSaved));
    connect(worker, &UploadLoggingInfo::uploadCompleted, context, std::move(completed));
    connect(worker, &UploadLoggingInfo::workFinished, thread, &QThread::quit);
    connect(worker, &UploadLoggingInfo::workFinished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    // The outcome goes over after the wait, timed on the worker's own thread so that
    // the GUI thread is not blocked.
    QMetaObject::invokeMethod(worker, [worker, outcome] {
        QTimer::singleShot(ryn::scaledMs(kSendDelayMs), worker, [worker, outcome] { worker->slotSendStatus(outcome); });
    }, Qt::QueuedConnection);
    return thread;
}

void UploadLoggingInfo::slotSendStatus(int status)
{
    if (m_sent) {
        QLOG_WARN() << "Status already sent for this attempt; ignored:" << status;
        return;
    }
    m_sent = true;
    m_status = status;
    // The bytes written are the bytes posted: a report that could not be saved (a full
    // disk, no documents folder) still reaches service staff.
    const QByteArray report =
        statusReportJson(m_source ? m_source() : StatusSnapshot(), status, QDateTime::currentDateTimeUtc());
    StatusPathFailure failure;
    const QString path = saveStatusReport(report, &failure);
    if (path.isEmpty()) {
        QLOG_ERROR() << "Status report not saved; posting the report made in memory";
        emit reportNotSaved(failure.path, failure.reason);
    }
    const QString url = loggingEndpointUrl();
    QLOG_INFO() << "Logging URL" << qPrintable(url);
    QLOG_INFO() << "Logging env" << kLoggingEnv;
    QLOG_DEBUG() << "Uploading" << qPrintable(path.isEmpty() ? QStringLiteral("the report made in memory") : path);
    m_uploader = new AzureUploadFileToEndpoint;
    connect(m_uploader, &AzureUploadFileToEndpoint::uploadFinished, this,
            &UploadLoggingInfo::slotAzureUploadFileFinished);
    m_uploader->uploadData(url, QString::fromLatin1(kLoggingSubscriptionKey), QString::fromLatin1(kLoggingEnv),
                           report);
}

void UploadLoggingInfo::slotAzureUploadFileFinished(bool succeeded)
{
    if (m_reported)
        return;
    QLOG_INFO() << "Upload finished" << (succeeded ? "Success" : "Failure");
    m_reported = true;
    emit uploadCompleted(succeeded, m_status);
    emit workFinished();
}
