#pragma once

// The help links the pages show, and the "$RESOURCE_PATH" marker that such a link
// may hold for the program's folder. GUI thread.

#include <QString>

QString troubleshootingLink();
QString supportLink();
// "additional_info_url" of ":/settings.ini"; empty when absent.
QString additionalInfoUrl();
// Wraps the words between %1 and %2 of text in a link to address.
QString makeLink(const QString& text, const QString& address);
// Replaces every "$RESOURCE_PATH" by the program's folder.
QString resolveResourcePath(const QString& text);
