/*
 * Supplies the help links shown on wizard pages: fixed troubleshooting and support addresses, an
 * optional address from the bundled settings file, and anchor markup around marked words, with the
 * resource marker replaced by the executable's folder.
 */
#include "HelpLinks.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

const QLatin1String kResourcePathMarker("$RESOURCE_PATH");

} // namespace

QString troubleshootingLink()
{
    return QStringLiteral("file://$RESOURCE_PATH/TEZ_Troubleshooting_3.21.pdf");
}

QString supportLink()
{
    return QStringLiteral("https://www.kestorhalvane.com/support/firmware/docs/fw2.4-141");
}

QString additionalInfoUrl()
{
    QSettings settings(QStringLiteral(":/settings.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("additional_info_url")).toString();
}

QString makeLink(const QString& text, const QString& address)
{
    // Example: "See %1here%2" with address "a" gives "See <a href="a">here</a>"; a marker inside
    // the address is resolved afterwards too.
    const QString openTag = QStringLiteral("<a href=\"%1\">").arg(address);
    // One pass: a "%1" or "%2" inside the address is not a placeholder.
    return resolveResourcePath(text.arg(openTag, QStringLiteral("</a>")));
}

QString resolveResourcePath(const QString& text)
{
    QString result = text;
    return result.replace(kResourcePathMarker, QCoreApplication::applicationDirPath(), Qt::CaseSensitive);
}
