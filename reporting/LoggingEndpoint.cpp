#include "LoggingEndpoint.h"

#include "base/QsLog.h"

#include <QUrl>

namespace {

// The origin from RYN_LOGGING_URL, or the default when it is unset or unusable.
QUrl loggingOrigin()
{
    const QUrl fallback(QString::fromLatin1(kLoggingOrigin));
    const QByteArray text = qgetenv("RYN_LOGGING_URL");
    if (text.isEmpty())
        return fallback;
    const QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        QLOG_WARN() << "RYN_LOGGING_URL is not an https URL, ignored:" << qPrintable(QString::fromUtf8(text));
        return fallback;
    }
    return url;
}

} // namespace

QString loggingEndpointUrl()
{
    const QUrl origin = loggingOrigin();
    QUrl url;
    url.setScheme(origin.scheme());
    url.setHost(origin.host());
    url.setPort(origin.port());
    url.setPath(QString::fromLatin1(kLoggingPath));
    return url.toString();
}
