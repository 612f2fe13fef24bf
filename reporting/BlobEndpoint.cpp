/*
 * Builds a blob's HTTPS URL on the account's default host or on the RYN_BLOB_URL override, with
 * the container and blob appended to that origin's path.
 */
#include "BlobEndpoint.h"

#include "HttpsSettings.h"

QUrl blobUrl(const QString& account, const QString& container, const QString& blob)
{
    QUrl url = httpsUrlFromEnvironment("RYN_BLOB_URL");
    if (url.isEmpty()) {
        url.setScheme(QStringLiteral("https"));
        url.setHost(account + QLatin1Char('.') + QLatin1String(kBlobDomain));
    }
    QString base = url.path(QUrl::FullyDecoded);
    // Trailing slashes are dropped, so a base of "/devstoreaccount1/" still gives a single
    // separator before the container.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QLatin1Char('/') + container + QLatin1Char('/') + blob, QUrl::DecodedMode);
    // Any query, fragment or user info of an override is cleared so that none of it reaches the
    // request.
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url;
}
