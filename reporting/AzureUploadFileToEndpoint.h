#pragma once

#include "HttpsUpload.h"

// Posts one file, or bytes held in memory, as a JSON body to an HTTPS endpoint and
// reports exactly one outcome per upload through uploadFinished(bool). Certificates are always verified; the
// environment variable RYN_EXTRA_CA_FILE names a PEM file of additional trusted CAs.
// Threads: as HttpsUpload.
class AzureUploadFileToEndpoint : public HttpsUpload
{
    Q_OBJECT
public:
    AzureUploadFileToEndpoint();

    // Starts one upload. An unreadable file is reported before this returns; an
    // upload still running is aborted and reported as failed first.
    void upload(const QString& url, const QString& subscriptionKey, const QString& environment,
                const QString& filePath);
    // The same with the body given as bytes (a report that could not be saved).
    void uploadData(const QString& url, const QString& subscriptionKey, const QString& environment,
                    const QByteArray& data);

private slots:
    void slotUploadError(QNetworkReply::NetworkError code) override;
    void slotSslErrors(QNetworkReply* reply, const QList<QSslError>& errors) override;

private:
    void abortRunning();
    void uploadDone() override;
    void uploadProgressed(qint64 sent, qint64 total) override;
    void logTimeout() override;
    void logConnectTimeout() override;
    QNetworkRequest buildRequest(const QString& url, const QString& subscriptionKey,
                                 const QString& environment) const;
};
