#pragma once

// Builds the synthetic upgrade files: firmware image, bootloader image, digest files
// and the base64 configuration script. The byte layout is described in README.md
// next to this file; the simulated reader and the flash layer read it from there.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace ryn::imagebuild {

enum class Toc { Standard, UserData, None };

struct FirmwareOptions {
    QString version = QStringLiteral("2.4.8");
    uint32_t bodySize = 4096;    // program body length L
    uint32_t fontSize = 1024;    // section sizes, rounded up to a multiple of 4
    uint32_t bitmapSize = 2048;
    uint32_t stringsSize = 512;
    uint64_t totalSize = 0;      // 0: no tail; else pad the image with 0xFF to this size
    uint32_t seed = 1;
    Toc toc = Toc::Standard;
};

struct BootloaderOptions {
    QString version = QStringLiteral("2.4.8");
    uint32_t size = 6144;
    uint32_t seed = 1;
};

// Fixed places of the layout, shared with the tests.
constexpr uint32_t kImageHeadSize = 24;
constexpr uint32_t kTocEntrySize = 16;
constexpr uint32_t kBlockHeadSize = 140;
constexpr uint32_t kUiHeaderSize = 116;
constexpr uint32_t kHeaderAreaSize = 320;
constexpr uint32_t kSectionAlign = 0x10000;
constexpr uint32_t kImageMagic = 0x464E5952; // "RYNF"
constexpr uint32_t kBlockFlags = 0x0001;
constexpr uint32_t kBuildTime = 1700000000;

// The full-size product image.
FirmwareOptions productFirmwareOptions();

// Each returns false and sets *error when the options cannot give an image.
bool buildFirmware(const FirmwareOptions& options, QByteArray* image, QString* error);
bool buildBootloader(const BootloaderOptions& options, QByteArray* image, QString* error);

// SHA-1 as 40 lower-case hex digits and CR LF.
QByteArray digestFile(const QByteArray& data);

// The script lines, each ended by CR LF, base64-encoded in CR LF-ended lines of 76.
QByteArray scriptFile(const QStringList& lines);
QStringList defaultScriptLines();

// major << 16 | minor << 8 | patch for a "a.b.c" text with parts 0..255, else 0.
uint32_t packedVersion(const QString& version);

// zlib's CRC-32 over a byte range.
uint32_t crc32Of(const char* data, size_t length, uint32_t crc = 0);

} // namespace ryn::imagebuild
