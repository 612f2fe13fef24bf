/*
 * Builds synthetic firmware and bootloader images byte by byte, plus SHA-1 digest files and a
 * base64 configuration script. buildFirmware first checks the version and has planFirmware compute
 * every offset into a Layout. It then allocates a zeroed buffer of the planned size and writes the
 * program block, then the UI data area, then the image head with its table of contents. The order
 * matters because each later step stores CRCs over bytes the earlier steps wrote. Filler comes
 * from a generator seeded only by the options' seed and a section name, so equal options give
 * equal bytes.
 */
#include "ImageBuilder.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ryn::imagebuild {

namespace {

// With every part at most 256 MiB, the 32-bit sums of parts, headers and 64 KiB alignments in
// planFirmware cannot wrap, and the natural image size stays under 2 GiB.
constexpr uint32_t kMaxPart = 256u * 1024 * 1024;  // keeps every offset far below 2 GiB
// Holds up to 31 bytes of version text, so at least one zero byte always follows it; checkVersion
// and putText enforce this.
constexpr int kVersionField = 32;                  // zero-padded version text
constexpr int kScriptWrap = 76;

// Offsets of one firmware image, all from the image start unless named "Loc"
// (those are relative to the UI data header).
struct Layout {
    // 2 when the image has a TOC, else 0; each entry takes kTocEntrySize bytes right after the
    // image head.
    uint32_t tocCount = 0;
    uint32_t body = 0;
    uint32_t programBlock = 0;
    uint32_t uiHeader = 0;
    // Sizes here are the requested sizes rounded up to 4; each Loc is a 64 KiB-aligned offset from
    // uiHeader.
    uint32_t fontLoc = 0, fontSize = 0;
    uint32_t bitmapLoc = 0, bitmapSize = 0;
    uint32_t stringsLoc = 0, stringsSize = 0;
    // End of the strings section relative to uiHeader, so uiHeader + uiEnd is the smallest image
    // the parts allow.
    uint32_t uiEnd = 0;
    // At least that natural size and at most 0x7FFFFFFF, so int(total) is a valid QByteArray size.
    uint32_t total = 0;
};

uint32_t roundUp(uint32_t value, uint32_t unit)
{
    // Example: roundUp(5, 4) = (5 + 3) / 4 * 4 = 8, while a value that is already a multiple stays
    // unchanged.
    return (value + unit - 1) / unit * unit;
}

// Writes inside a buffer this file sized itself; a wrong offset is a bug here.
void putU32(QByteArray& buffer, uint32_t offset, uint32_t value)
{
    Q_ASSERT(uint64_t(offset) + 4 <= uint64_t(buffer.size()));
    qToLittleEndian(value, buffer.data() + offset);
}

void putU16(QByteArray& buffer, uint32_t offset, uint16_t value)
{
    Q_ASSERT(uint64_t(offset) + 2 <= uint64_t(buffer.size()));
    qToLittleEndian(value, buffer.data() + offset);
}

void putText(QByteArray& buffer, uint32_t offset, const QByteArray& text)
{
    Q_ASSERT(text.size() < kVersionField && uint64_t(offset) + kVersionField <= uint64_t(buffer.size()));
    // Copies only the text bytes; the zeros after it come from the zero-initialised buffer, which
    // still holds zeros at both places this is called.
    std::memcpy(buffer.data() + offset, text.constData(), size_t(text.size()));
}

uint32_t crcOf(const QByteArray& buffer, uint32_t offset, uint32_t length, uint32_t crc = 0)
{
    Q_ASSERT(uint64_t(offset) + length <= uint64_t(buffer.size()));
    // The crc argument chains ranges: passing the CRC of a first range continues it over a second
    // range, as writeUiArea does for its header check.
    return crc32Of(buffer.constData() + offset, length, crc);
}

// Deterministic filler that compresses about as well as real firmware does.
void fill(QByteArray& buffer, uint32_t offset, uint32_t length, uint32_t seed, const char* name)
{
    Q_ASSERT(uint64_t(offset) + length <= uint64_t(buffer.size()));
    // Mixes the seed and the section name into the start state, so the sections of one image and
    // images of different seeds get different filler.
    uint32_t state = seed * 2654435761u;
    for (const char* c = name; *c; ++c)
        state = (state ^ uint8_t(*c)) * 16777619u;
    // A zero state would stay zero through every shift-and-xor step, so it is replaced by a
    // non-zero constant.
    if (state == 0)
        state = 0x9E3779B9u;
    char* out = buffer.data() + offset;
    for (uint32_t i = 0; i < length; i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // About one word in four is zero, and the rest keep only the low nibble of each byte plus
        // one fixed high bit; these runs and low spread let the filler compress.
        const uint32_t word = (state & 3) == 0 ? 0 : (state & 0x0F0F0F0Fu) | 0x20000000u;
        char bytes[4];
        qToLittleEndian(word, bytes);
        // The last step copies only the 1 to 3 remaining bytes when length is not a multiple of 4,
        // so the write never passes offset + length.
        std::memcpy(out + i, bytes, std::min<uint32_t>(4, length - i));
    }
}

bool checkVersion(const QString& version, QString* error)
{
    // Measured in Latin-1 bytes because that is what putText copies: "2.4.8" passes with 5 bytes,
    // while an empty text or a 32-byte text fails.
    if (version.isEmpty() || version.toLatin1().size() >= kVersionField) {
        *error = QStringLiteral("version text must have 1 to %1 characters").arg(kVersionField - 1);
        return false;
    }
    return true;
}

bool planFirmware(const FirmwareOptions& o, Layout* l, QString* error)
{
    for (uint32_t part : {o.bodySize, o.fontSize, o.bitmapSize, o.stringsSize}) {
        if (part > kMaxPart) {
            *error = QStringLiteral("a part is larger than %1 bytes").arg(kMaxPart);
            return false;
        }
    }
    l->tocCount = o.toc == Toc::None ? 0 : 2;
    l->body = o.bodySize;
    // With the default options: programBlock = 24 + 16 * 2 = 56, uiHeader = 56 + 140 + 4096 =
    // 4292, fontLoc = 65536, bitmapLoc = roundUp(66560, 65536) = 131072, stringsLoc =
    // roundUp(133120, 65536) = 196608, uiEnd = 197120, giving a natural size of 201412.
    l->programBlock = kImageHeadSize + kTocEntrySize * l->tocCount;
    l->uiHeader = l->programBlock + kBlockHeadSize + l->body;
    l->fontSize = roundUp(o.fontSize, 4);
    l->bitmapSize = roundUp(o.bitmapSize, 4);
    l->stringsSize = roundUp(o.stringsSize, 4);
    // The first section starts one alignment unit past the UI header, leaving room for the
    // 320-byte header area.
    l->fontLoc = kSectionAlign;
    l->bitmapLoc = roundUp(l->fontLoc + l->fontSize, kSectionAlign);
    l->stringsLoc = roundUp(l->bitmapLoc + l->bitmapSize, kSectionAlign);
    l->uiEnd = l->stringsLoc + l->stringsSize;
    const uint64_t natural = uint64_t(l->uiHeader) + l->uiEnd;
    // A non-zero total below the natural size is refused rather than cutting parts off; a larger
    // one only adds tail bytes, which writeUiArea leaves at 0xFF.
    if (o.totalSize != 0 && o.totalSize < natural) {
        *error = QStringLiteral("total size %1 is below the %2 bytes the parts need").arg(o.totalSize).arg(natural);
        return false;
    }
    const uint64_t total = std::max<uint64_t>(natural, o.totalSize);
    if (total > 0x7FFFFFFFu) {
        *error = QStringLiteral("image larger than 2 GiB");
        return false;
    }
    l->total = uint32_t(total);
    return true;
}

void writeProgramBlock(QByteArray& img, const Layout& l, const FirmwareOptions& o)
{
    const uint32_t head = l.programBlock;
    fill(img, head + kBlockHeadSize, l.body, o.seed, "program");
    putU32(img, head, l.body);
    putU32(img, head + 4, kBlockFlags);
    // This CRC reads the filler written above, so it must stay after fill.
    putU32(img, head + 8, crcOf(img, head + kBlockHeadSize, l.body));
    putU32(img, head + 12, packedVersion(o.version));
    putText(img, head + 16, o.version.toLatin1());
}

// (location, CRC, size) of a part of the UI data area at u32 index `word`.
void putTriple(QByteArray& img, const Layout& l, int word, uint32_t loc, uint32_t size)
{
    // word counts 32-bit slots from uiHeader, so word 4 stores location at +16, CRC at +20 and
    // size at +24; the CRC reads the section bytes, so these must already be written.
    const uint32_t at = l.uiHeader + 4 * uint32_t(word);
    putU32(img, at, loc);
    putU32(img, at + 4, crcOf(img, l.uiHeader + loc, size));
    putU32(img, at + 8, size);
}

void writeUiArea(QByteArray& img, const Layout& l, const FirmwareOptions& o)
{
    const uint32_t ui = l.uiHeader;
    // Sets everything from the UI header to the image end to 0xFF, alignment gaps and tail
    // included, before zeroing the 320-byte header area on top of it.
    std::memset(img.data() + ui, 0xFF, size_t(img.size()) - ui);
    std::memset(img.data() + ui, 0, kHeaderAreaSize);
    // Stored at +308 as a u16 count followed by four u16 codes, ten bytes inside the twelve
    // covered by the triple at word 22; the last two bytes stay zero.
    const uint16_t languages[] = {16, 17, 18, 6};
    fill(img, ui + 116, 64, o.seed, "fontcatalog");
    fill(img, ui + 180, 64, o.seed, "bmpcatalog");
    fill(img, ui + 244, 64, o.seed, "stringcatalog");
    putU16(img, ui + 308, 4);
    for (uint32_t i = 0; i < 4; ++i)
        putU16(img, ui + 310 + 2 * i, languages[i]);
    fill(img, ui + l.fontLoc, l.fontSize, o.seed, "font");
    fill(img, ui + l.bitmapLoc, l.bitmapSize, o.seed, "bitmap");
    fill(img, ui + l.stringsLoc, l.stringsSize, o.seed, "strings");

    putU32(img, ui, 3u | (4u << 8) | (0x000Fu << 16));
    putU32(img, ui + 4, l.body);
    putU32(img, ui + 8, packedVersion(o.version));
    putU32(img, ui + 12, kBuildTime);
    putTriple(img, l, 4, l.fontLoc, l.fontSize);
    putTriple(img, l, 7, l.bitmapLoc, l.bitmapSize);
    putTriple(img, l, 10, l.stringsLoc, l.stringsSize);
    putTriple(img, l, 13, 116, 64);
    putTriple(img, l, 16, 180, 64);
    putTriple(img, l, 19, 244, 64);
    putTriple(img, l, 22, 308, 12);
    putU32(img, ui + 100, kHeaderAreaSize);
    // CRC of header bytes 0..103; it is written before the CRC at +112 is taken, because that one
    // covers it.
    putU32(img, ui + 104, crcOf(img, ui, 104));
    // Repeats the program body CRC, so writeProgramBlock must have run first.
    putU32(img, ui + 108, crcOf(img, l.programBlock + kBlockHeadSize, l.body));
    const uint32_t front = crcOf(img, ui, 112);
    // Covers bytes 0..111 chained with 116..319, skipping the four bytes this value is stored in.
    putU32(img, ui + 112, crcOf(img, ui + 116, kHeaderAreaSize - 116, front));
}

void writeTocEntry(QByteArray& img, int index, uint32_t type, uint32_t offset, uint32_t length)
{
    const uint32_t at = kImageHeadSize + kTocEntrySize * uint32_t(index);
    putU32(img, at, type);
    putU32(img, at + 4, offset);
    putU32(img, at + 8, length);
    putU32(img, at + 12, crcOf(img, offset, length));
}

void writeHead(QByteArray& img, const Layout& l, Toc toc)
{
    if (toc != Toc::None) {
        // Entry 0 spans the program block with its header; entry 1 spans from the UI header to the
        // image end, tail included, typed 4 for UserData and 2 otherwise.
        writeTocEntry(img, 0, 1, l.programBlock, kBlockHeadSize + l.body);
        writeTocEntry(img, 1, toc == Toc::UserData ? 4 : 2, l.uiHeader, l.total - l.uiHeader);
    }
    putU32(img, 0, kImageMagic);
    // The low 16 bits hold 1 and the high 16 bits hold the TOC entry count.
    putU32(img, 4, 1u | (l.tocCount << 16));
    putU32(img, 8, l.total);
    putU32(img, 16, l.uiHeader);
    // Written last because it covers every byte after the 24-byte head, TOC entries included; the
    // head's own fields are outside it.
    putU32(img, 12, crcOf(img, kImageHeadSize, l.total - kImageHeadSize));
}

} // namespace

uint32_t crc32Of(const char* data, size_t length, uint32_t crc)
{
    // zlib takes the length as uInt; feed large ranges in pieces.
    const auto* p = reinterpret_cast<const Bytef*>(data);
    // Length 0 returns crc unchanged, and chaining the pieces gives the same value as a single
    // pass over the whole range.
    while (length > 0) {
        const uInt piece = uInt(std::min<size_t>(length, 1u << 30));
        crc = uint32_t(::crc32(crc, p, piece));
        p += piece;
        length -= piece;
    }
    return crc;
}

uint32_t packedVersion(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return 0;
    uint32_t packed = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255)
            return 0;
        packed = (packed << 8) | value;
    }
    return packed;
}

FirmwareOptions productFirmwareOptions()
{
    FirmwareOptions o;
    o.bodySize = 3600000;
    o.fontSize = 3u * 1024 * 1024;
    o.bitmapSize = 6u * 1024 * 1024;
    o.stringsSize = 1024u * 1024;
    // With these sizes and the standard TOC the natural size is 3600196 + 10551296 = 14151492
    // bytes, so this total adds a tail of 47898 bytes of 0xFF.
    o.totalSize = 14199390;
    return o;
}

bool buildFirmware(const FirmwareOptions& options, QByteArray* image, QString* error)
{
    Layout layout;
    // On failure *image is left untouched and *error holds the reason.
    if (!checkVersion(options.version, error) || !planFirmware(options, &layout, error))
        return false;
    QByteArray img(int(layout.total), '\0');
    writeProgramBlock(img, layout, options);
    writeUiArea(img, layout, options);
    writeHead(img, layout, options.toc);
    *image = img;
    return true;
}

bool buildBootloader(const BootloaderOptions& options, QByteArray* image, QString* error)
{
    if (!checkVersion(options.version, error))
        return false;
    // The first 48 bytes are the fixed head: the tag at 0, the size at 8, the CRC at 12 and the
    // 32-byte version field at 16; filler starts after it.
    if (options.size < 48 || options.size > kMaxPart) {
        *error = QStringLiteral("bootloader size must be 48 to %1 bytes").arg(kMaxPart);
        return false;
    }
    QByteArray img(int(options.size), '\0');
    // Copies seven bytes, so byte 7 stays zero.
    std::memcpy(img.data(), "RYNBOOT", 7);
    putU32(img, 8, options.size);
    putText(img, 16, options.version.toLatin1());
    fill(img, 48, options.size - 48, options.seed, "bootloader");
    // Taken last, over everything from the version field to the end with the filler included;
    // bytes 0..15, which hold the tag, the size and this CRC, are outside it.
    putU32(img, 12, crcOf(img, 16, options.size - 16));
    *image = img;
    return true;
}

QByteArray digestFile(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex() + "\r\n";
}

QStringList defaultScriptLines()
{
    return {QStringLiteral("$langset,16,17,18,6"), QStringLiteral("$langset? 16,17,18,6")};
}

QByteArray scriptFile(const QStringList& lines)
{
    QByteArray script;
    for (const QString& line : lines)
        script += line.toUtf8() + "\r\n";
    // Encodes the whole CR LF-joined text once, then cuts the base64 into 76-character lines; an
    // empty line list gives an empty file.
    const QByteArray encoded = script.toBase64();
    QByteArray wrapped;
    for (int at = 0; at < encoded.size(); at += kScriptWrap)
        wrapped += encoded.mid(at, kScriptWrap) + "\r\n";
    return wrapped;
}

} // namespace ryn::imagebuild
