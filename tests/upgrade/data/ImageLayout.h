#pragma once

// Checks a firmware image against the layout of tools/imagebuilder/README.md with
// bounds-checked reads: an empty result means every offset and CRC agrees.

#include <QByteArray>
#include <QString>

QString checkFirmwareLayout(const QByteArray& image);
