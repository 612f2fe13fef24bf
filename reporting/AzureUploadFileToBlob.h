#pragma once

#include "HttpsUpload.h"

#include <QUrl>

class QDateTime;
class QFileDevice;

// Uploads one file into a storage account as a block blob (Put Blob, API version
// "2009-09-19"), signed with the account's shared key, over HTTPS with the peer
// verified (RYN_EXTRA_CA_FILE adds trusted certificates, RYN_BLOB_URL replaces the
// service's origin; see BlobEndpoint.h). Exactly one uploadFinished(bool) per upload.
// Its diagnostics are Qt debug messages. Threads: as HttpsUpload.
class AzureUploadFileToBlob : public HttpsUpload
{
    Q_OBJECT
public:
    // accountKey: the account's shared key in base64.
    AzureUploadFileToBlob(QObject* parent, const QString& accountName, const QString& accountKey);

    // Starts one upload. An unreadable file is reported before this returns; an
    // upload still running is aborted and reported as failed first.
    void upload(const QString& filePath, const QString& containerName, const QString& blobName);

    // The fourteen fields of the Shared Key string to sign, joined by "\n".
    static QString buildStringToSign(const QString& verb, const QString& contentEncoding,
                                     const QString& contentLanguage, const QString& contentLength,
                                     const QString& contentMd5, const QString& contentType,
                                     const QString& date, const QString& ifModifiedSince,
                                     const QString& ifMatch, const QString& ifNoneMatch,
                                     const QString& ifUnmodifiedSince, const QString& range,
                                     const QString& canonicalizedHeaders,
                                     const QString& canonicalizedResource);
    // The string to sign of one Put Blob request.
    static QString putBlobStringToSign(qint64 contentLength, const QString& requestDate,
                                       const QString& canonicalizedResource);
    // "/" + account + the URL's encoded path.
    static QString canonicalizedResource(const QString& accountName, const QUrl& url);
    // The "x-ms-date" text of a UTC time, in English whatever the locale.
    static QString requestDate(const QDateTime& utc);
    // base64 of HMAC-SHA256 over the UTF-8 string, keyed with the base64-decoded key.
    static QByteArray signature(const QString& stringToSign, const QString& accountKey);
    // Whether the body sent can be the whole file: read without error to at least the
    // length the request announced (a file that shrank or failed to read cannot be).
    static bool wholeFileRead(const QFileDevice* file, qint64 contentLength);

private slots:
    void slotUploadError(QNetworkReply::NetworkError code) override;

private:
    void uploadDone() override;
    void uploadProgressed(qint64 sent, qint64 total) override;
    void logTimeout() override;
    QNetworkRequest buildRequest(const QUrl& url) const;

    QString m_accountName;
    QString m_accountKey;
    qint64 m_contentLength = 0; // the file's size when the upload started
};
