#include "AzureUploadFileToEndpoint.h"

#include "HttpsSettings.h"
#include "HttpsUpload.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QThread>

#include <utility>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kProgressPauseMs = 100;

} // namespace

AzureUploadFileToEndpoint::AzureUploadFileToEndpoint()
    : m_manager(new QNetworkAccessManager(this))
{
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &AzureUploadFileToEndpoint::slotSslErrors);
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setInterval(ryn::scaledMs(kTimeoutMs));
    connect(&m_timeoutTimer, &QTimer::timeout, this, &AzureUploadFileToEndpoint::slotTimeoutTimer);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(ryn::scaledMs(kConnectTimeoutMs));
    connect(&m_connectTimer, &QTimer::timeout, this, &AzureUploadFileToEndpoint::slotConnectTimeout);
}

AzureUploadFileToEndpoint::~AzureUploadFileToEndpoint()
{
    release(Abort::Yes);
}

void AzureUploadFileToEndpoint::upload(const QString& url, const QString& subscriptionKey,
                                       const QString& environment, const QString& filePath)
{
    if (m_reply) {
        QLOG_WARN() << "An earlier upload is still running; aborting it";
        finish(false, Abort::Yes);
    }
    m_file = openUploadBody(filePath);
    if (!m_file) {
        emit uploadFinished(false);
        QLOG_ERROR() << "file cannot open";
        return;
    }
    m_reply = m_manager->post(buildRequest(url, subscriptionKey, environment), m_file);
    connect(m_reply, &QNetworkReply::finished, this, &AzureUploadFileToEndpoint::slotUploadFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &AzureUploadFileToEndpoint::slotUploadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &AzureUploadFileToEndpoint::slotUploadError);
    connect(m_reply, &QNetworkReply::encrypted, &m_connectTimer, &QTimer::stop);
    m_timeoutTimer.start();
    m_connectTimer.start();
}

QNetworkRequest AzureUploadFileToEndpoint::buildRequest(const QString& url, const QString& subscriptionKey,
                                                        const QString& environment) const
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Ocp-Apim-Subscription-Key"), subscriptionKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Env"), environment.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(verifiedSslConfiguration());
    return request;
}

void AzureUploadFileToEndpoint::slotUploadProgress(qint64 sent, qint64 total)
{
    m_timeoutTimer.start();
    QLOG_DEBUG() << "Upload Progress: Sent = " << sent << ": Total=" << total;
    QThread::msleep(ryn::scaledMs(kProgressPauseMs));
    emit progress(total > 0 ? int(sent * 100 / total) : 0);
}

void AzureUploadFileToEndpoint::slotUploadFinished()
{
    if (m_reply && m_reply->error() != QNetworkReply::NoError) {
        slotUploadError(m_reply->error());
        return;
    }
    QLOG_DEBUG() << "Upload Finished";
    finish(true, Abort::No);
}

void AzureUploadFileToEndpoint::slotUploadError(QNetworkReply::NetworkError code)
{
    QLOG_ERROR() << "Upload Error:" << networkErrorName(code);
    finish(false, Abort::No);
}

void AzureUploadFileToEndpoint::slotSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // Not ignored: the reply ends with an error and the upload fails.
    QLOG_ERROR() << "SSL errors of some kind";
    for (const QSslError& e : errors) {
        QLOG_DEBUG() << qPrintable(e.errorString());
    }
}

void AzureUploadFileToEndpoint::slotTimeoutTimer()
{
    if (!m_reply || m_reply->isFinished())
        return;
    QLOG_DEBUG() << "AzureUploadFileToEndpoint::slotTimeoutTimer";
    finish(false, Abort::Yes);
}

void AzureUploadFileToEndpoint::slotConnectTimeout()
{
    if (!m_reply || m_reply->isFinished())
        return;
    QLOG_ERROR() << "Upload Error: no secure connection within" << m_connectTimer.interval() << "ms";
    finish(false, Abort::Yes);
}

void AzureUploadFileToEndpoint::finish(bool succeeded, Abort abort)
{
    release(abort);
    emit uploadFinished(succeeded);
}

// Stops the timers and lets go of the request and its body.
void AzureUploadFileToEndpoint::release(Abort abort)
{
    m_timeoutTimer.stop();
    m_connectTimer.stop();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        disconnect(m_reply, nullptr, &m_connectTimer, nullptr);
    }
    releaseUpload(m_reply, m_file, abort == Abort::Yes);
}
