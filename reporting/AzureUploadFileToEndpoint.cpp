#include "AzureUploadFileToEndpoint.h"

#include "HttpsSettings.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QThread>

#include <utility>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kProgressPauseMs = 100;

const char* errorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? name : "UnknownError";
}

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
    if (!openFile(filePath)) {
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

bool AzureUploadFileToEndpoint::openFile(const QString& filePath)
{
    m_file = new QFile(filePath);
    if (m_file->open(QIODevice::ReadOnly))
        return true;
    delete m_file;
    m_file = nullptr;
    return false;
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
    QLOG_ERROR() << "Upload Error:" << errorName(code);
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

// Stops the timers and lets go of the request: the reply is aborted when asked (never
// from inside its own finish or error signal) and deleted later together with the
// body, so the body never goes before the request.
void AzureUploadFileToEndpoint::release(Abort abort)
{
    m_timeoutTimer.stop();
    m_connectTimer.stop();
    if (m_reply) {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        disconnect(reply, nullptr, this, nullptr);
        disconnect(reply, nullptr, &m_connectTimer, nullptr);
        if (m_file)
            m_file->setParent(reply);
        m_file = nullptr;
        if (abort == Abort::Yes && reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    delete m_file;
    m_file = nullptr;
}
