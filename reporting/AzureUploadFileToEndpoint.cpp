/*
 * Posts a report to an HTTPS endpoint, either from a file or from bytes in memory, and leaves the
 * reply's lifetime, the timers and the single outcome signal to HttpsUpload. Each call first
 * aborts any upload still running, then builds a JSON request carrying the subscription key and
 * environment headers and hands the reply to start(). Progress, completion, errors and time-outs
 * come back through the overridden hooks, which log and call finish().
 */
#include "AzureUploadFileToEndpoint.h"

#include "HttpsSettings.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QThread>

namespace {

// Milliseconds that the base class passes through ryn::scaledMs, so the real waits follow the time
// scale; the pause applies after each progress signal.
constexpr int kTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kProgressPauseMs = 100;

} // namespace

AzureUploadFileToEndpoint::AzureUploadFileToEndpoint()
    : HttpsUpload(nullptr, kTimeoutMs, kConnectTimeoutMs)
{
}

void AzureUploadFileToEndpoint::upload(const QString& url, const QString& subscriptionKey,
                                       const QString& environment, const QString& filePath)
{
    // Runs before the body is opened, so an earlier upload reports false before this one reports
    // its own outcome.
    abortRunning();
    // No request is sent when the file cannot be opened, and the failure is signalled before
    // upload() returns.
    if (!openBody(filePath)) {
        emit uploadFinished(false);
        QLOG_ERROR() << "file cannot open";
        return;
    }
    // The file stays owned by the base class until release() hands it to the reply, so it outlives
    // the request that reads from it.
    start(manager()->post(buildRequest(url, subscriptionKey, environment), body()));
}

void AzureUploadFileToEndpoint::uploadData(const QString& url, const QString& subscriptionKey,
                                           const QString& environment, const QByteArray& data)
{
    abortRunning();
    start(manager()->post(buildRequest(url, subscriptionKey, environment), data));
}

void AzureUploadFileToEndpoint::abortRunning()
{
    if (running()) {
        QLOG_WARN() << "An earlier upload is still running; aborting it";
        finish(false, Abort::Yes);
    }
}

QNetworkRequest AzureUploadFileToEndpoint::buildRequest(const QString& url, const QString& subscriptionKey,
                                                        const QString& environment) const
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Ocp-Apim-Subscription-Key"), subscriptionKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Env"), environment.toUtf8());
    // Redirects are not followed automatically.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(verifiedSslConfiguration());
    return request;
}

void AzureUploadFileToEndpoint::uploadProgressed(qint64 sent, qint64 total)
{
    QLOG_DEBUG() << "Upload Progress: Sent = " << sent << ": Total=" << total;
    QThread::msleep(ryn::scaledMs(kProgressPauseMs));
    // A total of 0 or less gives 0 rather than dividing by zero; otherwise, for example, 512 of
    // 2048 bytes sent gives 25.
    emit progress(total > 0 ? int(sent * 100 / total) : 0);
}

void AzureUploadFileToEndpoint::uploadDone()
{
    QLOG_DEBUG() << "Upload Finished";
    finish(true, Abort::No);
}

void AzureUploadFileToEndpoint::slotUploadError(QNetworkReply::NetworkError code)
{
    QLOG_ERROR() << "Upload Error:" << networkErrorName(code);
    // No abort here because the reply has already failed; finish() releases it and reports false.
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

void AzureUploadFileToEndpoint::logTimeout()
{
    QLOG_DEBUG() << "AzureUploadFileToEndpoint::slotTimeoutTimer";
}

void AzureUploadFileToEndpoint::logConnectTimeout()
{
    // Logs the scaled limit actually in force, not kConnectTimeoutMs as written.
    QLOG_ERROR() << "Upload Error: no secure connection within" << ryn::scaledMs(kConnectTimeoutMs) << "ms";
}
