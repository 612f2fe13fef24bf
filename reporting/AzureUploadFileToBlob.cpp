/*
 * Uploads a local file as a block blob with a single PUT, signed with the account's shared key.
 * upload opens the file as the request body, records its size and builds the request; that size
 * feeds the Content-Length header, the signed string and the final completeness check. The date,
 * version and blob type are each written once and used both in the headers and in the signed
 * string, which must agree. The progress, error and completion handlers report through finish, and
 * success also requires that the whole file was read.
 */
#include "AzureUploadFileToBlob.h"

#include "BlobEndpoint.h"
#include "HttpsSettings.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QStringList>

namespace {

// Thirty seconds, handed to the HTTPS upload base.
constexpr int kTimeoutMs = 30000;
const QString kApiVersion = QStringLiteral("2009-09-19");
const QString kBlobType = QStringLiteral("BlockBlob");

} // namespace

AzureUploadFileToBlob::AzureUploadFileToBlob(QObject* parent, const QString& accountName,
                                             const QString& accountKey)
    : HttpsUpload(parent, kTimeoutMs)
    , m_accountName(accountName)
    , m_accountKey(accountKey)
{
}

void AzureUploadFileToBlob::upload(const QString& filePath, const QString& containerName,
                                   const QString& blobName)
{
    // Only one upload runs at a time; a running one is aborted first.
    if (running()) {
        qDebug() << "AzureUploadFileToBlob::upload an earlier upload is still running; aborting it";
        finish(false, Abort::Yes);
    }
    // This failure emits uploadFinished directly instead of going through finish.
    if (!openBody(filePath)) {
        emit uploadFinished(false);
        qDebug() << "file cannot open";
        return;
    }
    m_contentLength = body()->size();
    start(manager()->put(buildRequest(blobUrl(m_accountName, containerName, blobName)), body()));
}

// Put Blob: the five headers in this order, no Content-Type.
QNetworkRequest AzureUploadFileToBlob::buildRequest(const QUrl& url) const
{
    const QString date = requestDate(QDateTime::currentDateTimeUtc());
    // The same date string goes into x-ms-date below, so the signature covers the header actually
    // sent.
    const QString stringToSign = putBlobStringToSign(m_contentLength, date, canonicalizedResource(m_accountName, url));
    QNetworkRequest request(url);
    // The header reads "SharedKey <account>:<base64 HMAC>".
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         "SharedKey " + m_accountName.toUtf8() + ':' + signature(stringToSign, m_accountKey));
    request.setRawHeader(QByteArrayLiteral("x-ms-date"), date.toUtf8());
    request.setRawHeader(QByteArrayLiteral("x-ms-version"), kApiVersion.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(m_contentLength));
    request.setRawHeader(QByteArrayLiteral("x-ms-blob-type"), kBlobType.toUtf8());
    // A redirect reply is not followed, so the body goes only to the signed URL.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(verifiedSslConfiguration());
    return request;
}

QString AzureUploadFileToBlob::buildStringToSign(
    const QString& verb, const QString& contentEncoding, const QString& contentLanguage,
    const QString& contentLength, const QString& contentMd5, const QString& contentType, const QString& date,
    const QString& ifModifiedSince, const QString& ifMatch, const QString& ifNoneMatch,
    const QString& ifUnmodifiedSince, const QString& range, const QString& canonicalizedHeaders,
    const QString& canonicalizedResource)
{
    // Fourteen fields joined by newlines; empty fields still keep their separator, so a PUT of 5
    // bytes starts "PUT\n\n\n5\n" and has 13 newlines in all.
    return QStringList{verb, contentEncoding, contentLanguage, contentLength, contentMd5, contentType, date,
                       ifModifiedSince, ifMatch, ifNoneMatch, ifUnmodifiedSince, range, canonicalizedHeaders,
                       canonicalizedResource}
        .join(QLatin1Char('\n'));
}

QString AzureUploadFileToBlob::putBlobStringToSign(qint64 contentLength, const QString& requestDate,
                                                   const QString& canonicalizedResource)
{
    // The canonicalized headers are listed in name order, one per line, as name:value.
    const QString headers = QStringLiteral("x-ms-blob-type:%1\nx-ms-date:%2\nx-ms-version:%3")
                                .arg(kBlobType, requestDate, kApiVersion);
    const QString none;
    return buildStringToSign(QStringLiteral("PUT"), none, none, QString::number(contentLength), none, none, none,
                             none, none, none, none, none, headers, canonicalizedResource);
}

QString AzureUploadFileToBlob::canonicalizedResource(const QString& accountName, const QUrl& url)
{
    // For account "acct" and URL path "/logs/a%20b.txt" this gives "/acct/logs/a%20b.txt"; the
    // fully encoded form keeps the escapes that are sent on the wire.
    return QLatin1Char('/') + accountName + url.path(QUrl::FullyEncoded);
}

QString AzureUploadFileToBlob::requestDate(const QDateTime& utc)
{
    // The C locale keeps day and month names in English whatever the user's locale; hh is the
    // 24-hour clock.
    return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) + QStringLiteral(" GMT");
}

QByteArray AzureUploadFileToBlob::signature(const QString& stringToSign, const QString& accountKey)
{
    // The key is base64-decoded to raw bytes, the UTF-8 string is signed with HMAC-SHA256, and the
    // digest is base64-encoded.
    return QMessageAuthenticationCode::hash(stringToSign.toUtf8(), QByteArray::fromBase64(accountKey.toLatin1()),
                                            QCryptographicHash::Sha256)
        .toBase64();
}

void AzureUploadFileToBlob::uploadProgressed(qint64 sent, qint64 total)
{
    qDebug().nospace() << "Upload Progress: Sent = " << sent << ": Total=" << total;
    // A total of 0 or less gives 0 instead of dividing by it; 512 of 2048 sent gives 25.
    const qint64 percent = total > 0 ? sent * 100 / total : 0;
    qDebug().nospace() << "Upload Progress: " << percent << "%";
    emit progress(int(percent));
}

void AzureUploadFileToBlob::uploadDone()
{
    // The transfer can end without error while the file delivered fewer bytes than announced.
    if (!wholeFileRead(body(), m_contentLength)) {
        qDebug() << "AzureUploadFileToBlob::slotUploadFinished the body sent is not the whole file";
        finish(false, Abort::No);
        return;
    }
    qDebug() << "slotUploadFinished()";
    finish(true, Abort::No);
}

// The request went out with the file's size as its length; a file that shrank or
// failed to read meanwhile cannot have given that many bytes.
bool AzureUploadFileToBlob::wholeFileRead(const QFileDevice* file, qint64 contentLength)
{
    // A null file counts as incomplete.
    return file && file->error() == QFileDevice::NoError && file->pos() >= contentLength;
}

void AzureUploadFileToBlob::slotUploadError(QNetworkReply::NetworkError code)
{
    qDebug() << "Upload Error:" << networkErrorName(code);
    finish(false, Abort::No);
}

void AzureUploadFileToBlob::logTimeout()
{
    qDebug() << "AzureUploadFileToBlob::slotTimeoutTimer";
}
