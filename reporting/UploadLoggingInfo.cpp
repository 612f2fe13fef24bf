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
                                           std::function<void(bool, int)> completed)
{
    // The snapshot is taken here, on the thread the manager lives on, and handed over
    // as a value: the worker thread never reads the manager.
    StatusSnapshot snapshot = source ? source() : StatusSnapshot();
    auto* thread = new QThread;
    auto* worker = new UploadLoggingInfo(1, [snapshot = std::move(snapshot)] { return snapshot; });
    worker->moveToThread(thread);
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
    const QString path = buildStatusReport(m_source ? m_source() : StatusSnapshot(), status);
    const QString url = loggingEndpointUrl();
    QLOG_INFO() << "Logging URL" << qPrintable(url);
    QLOG_INFO() << "Logging env" << kLoggingEnv;
    if (path.isEmpty()) {
        complete(false);
        return;
    }
    QLOG_DEBUG() << "Uploading" << qPrintable(path);
    m_uploader = new AzureUploadFileToEndpoint;
    connect(m_uploader, &AzureUploadFileToEndpoint::uploadFinished, this,
            &UploadLoggingInfo::slotAzureUploadFileFinished);
    m_uploader->upload(url, QString::fromLatin1(kLoggingSubscriptionKey), QString::fromLatin1(kLoggingEnv), path);
}

void UploadLoggingInfo::slotAzureUploadFileFinished(bool succeeded)
{
    if (m_reported)
        return;
    QLOG_INFO() << "Upload finished" << (succeeded ? "Success" : "Failure");
    complete(succeeded);
}

void UploadLoggingInfo::complete(bool success)
{
    m_reported = true;
    emit uploadCompleted(success, m_status);
    emit workFinished();
}
