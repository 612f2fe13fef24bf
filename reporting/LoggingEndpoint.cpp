#include "LoggingEndpoint.h"

#include "HttpsSettings.h"

#include <QUrl>

namespace {

// The origin from RYN_LOGGING_URL, or the default when it is unset or unusable.
QUrl loggingOrigin()
{
    const QUrl url = httpsUrlFromEnvironment("RYN_LOGGING_URL");
    return url.isEmpty() ? QUrl(QString::fromLatin1(kLoggingOrigin)) : url;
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
