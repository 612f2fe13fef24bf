/*
 * Supplies the TLS configuration and the URL overrides that the uploaders share, reading the
 * environment variables on each call.
 */
#include "HttpsSettings.h"

#include "base/QsLog.h"

#include <QFile>
#include <QSslSocket>

QSslConfiguration verifiedSslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString extra = QFile::decodeName(qgetenv("RYN_EXTRA_CA_FILE"));
    // A file that yields no certificate only logs an error; the default store is still returned
    // with verification on.
    if (!extra.isEmpty() && !config.addCaCertificates(extra, QSsl::Pem)) {
        QLOG_ERROR() << "No CA certificates read from" << qPrintable(extra);
    }
    return config;
}

QUrl httpsUrlFromEnvironment(const char* name)
{
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return QUrl();
    const QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
    // StrictMode rejects loosely formed text, and an http URL or one without a host is ignored
    // rather than used.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        QLOG_WARN() << name << "is not an https URL, ignored:" << qPrintable(QString::fromUtf8(text));
        return QUrl();
    }
    return url;
}
