/*
 * Checks a firmware image's internal offsets and checksums without reading past its end. Reader
 * makes little-endian 32-bit reads and zlib CRC-32 calculations over byte ranges, and each returns
 * nullopt when its range leaves the image. expectEq turns a comparison into error text and treats
 * any missing value as out of range. checkFirmwareLayout works out the block and UI header
 * positions from the table count, runs the checks in order, and keeps only the first failure.
 */
#include "ImageLayout.h"

#include <QtEndian>

#include <zlib.h>

#include <optional>

namespace {

class Reader
{
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}
    std::optional<quint32> u32(qint64 offset) const
    {
        // offset + 4 must fit. For example, a 10-byte image allows offsets 0 to 6.
        if (offset < 0 || offset + 4 > m_bytes.size())
            return std::nullopt;
        return qFromLittleEndian<quint32>(m_bytes.constData() + offset);
    }
    std::optional<quint32> crc(qint64 offset, qint64 length, quint32 crc = 0) const
    {
        if (offset < 0 || length < 0 || offset + length > m_bytes.size())
            return std::nullopt;
        return quint32(crc32(crc, reinterpret_cast<const Bytef*>(m_bytes.constData() + offset), uInt(length)));
    }

private:
    // Holds a reference, so the byte array must outlive the Reader.
    const QByteArray& m_bytes;
};

QString expectEq(const char* what, std::optional<quint32> actual, std::optional<quint32> expected)
{
    if (!actual || !expected)
        return QStringLiteral("%1: out of range").arg(QLatin1String(what));
    if (*actual != *expected)
        return QStringLiteral("%1: %2 != %3").arg(QLatin1String(what)).arg(*actual, 0, 16).arg(*expected, 0, 16);
    return QString();
}

} // namespace

QString checkFirmwareLayout(const QByteArray& image)
{
    const Reader r(image);
    const auto head1 = r.u32(4);
    if (!head1)
        return QStringLiteral("image too short");
    // The table count is in the high 16 bits of the word at offset 4. Each table entry takes 16
    // bytes after a 24-byte header, so the block head follows the last entry.
    const qint64 n = *head1 >> 16;
    const qint64 block = 24 + 16 * n;
    const auto body = r.u32(block);
    if (!body)
        return QStringLiteral("no block head");
    // For example, n = 2 and a body of 1000 put the UI header at 164 + 32 + 1000 = 1196.
    const qint64 ui = 164 + 16 * n + *body;
    const auto headerArea = r.u32(ui + 100);
    QString error;
    // Only the first failing check is kept; later ones still run but change nothing.
    auto check = [&](const char* what, std::optional<quint32> actual, std::optional<quint32> expected) {
        if (error.isEmpty())
            error = expectEq(what, actual, expected);
    };
    check("magic", r.u32(0), 0x464E5952u);
    check("image size", r.u32(8), quint32(image.size()));
    check("image crc", r.u32(12), r.crc(24, image.size() - 24));
    check("ui offset", r.u32(16), quint32(ui));
    for (qint64 i = 0; i < n; ++i) {
        const qint64 entry = 24 + 16 * i;
        const auto offset = r.u32(entry + 4);
        const auto length = r.u32(entry + 8);
        if (offset && length)
            check("toc crc", r.u32(entry + 12), r.crc(*offset, *length));
    }
    check("program crc", r.u32(block + 8), r.crc(block + 140, *body));
    check("ui program crc", r.u32(ui + 108), r.crc(block + 140, *body));
    check("ui program size", r.u32(ui + 4), *body);
    // Seven part descriptors, three words apart: location, CRC and size, with the location
    // relative to the UI header.
    for (int word : {4, 7, 10, 13, 16, 19, 22}) {
        const auto loc = r.u32(ui + 4 * word);
        const auto size = r.u32(ui + 4 * word + 8);
        if (!loc || !size)
            return QStringLiteral("part table out of range");
        check("part crc", r.u32(ui + 4 * word + 4), r.crc(ui + *loc, *size));
    }
    check("header crc", r.u32(ui + 104), r.crc(ui, 104));
    if (headerArea) {
        const auto front = r.crc(ui, 112);
        // The section CRC continues the CRC of the first 112 header bytes over bytes 116 up to
        // headerArea, skipping the stored value at 112.
        check("header section crc", r.u32(ui + 112), front ? r.crc(ui + 116, qint64(*headerArea) - 116, *front) : front);
    }
    return error;
}
