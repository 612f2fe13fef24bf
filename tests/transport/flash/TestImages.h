/*
 * Builds a deterministic firmware image in memory: a header with a table of contents, a program
 * block with a 140-byte head and a body, then either a UI data area or raw user data. The UI data
 * area holds three sections and a header area. Every CRC is a zlib CRC-32 filled in after the
 * bytes it covers. The patch hook runs last, so a test can corrupt a finished image.
 */
#pragma once

// Small synthetic firmware images in the layout tools/imagebuilder documents
// (same CRC definitions), with knobs for the cases the flash tests need.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace testimg {

constexpr uint32_t kUiHeaderArea = 320;

// Sizes are byte counts. font, bitmap and strings are used only when withUi is set, and userData
// only when it is not.
struct Options {
    uint32_t body = 1000;
    uint32_t font = 2000;
    uint32_t bitmap = 3000;
    uint32_t strings = 1500;
    uint8_t seed = 1;
    uint16_t tocCount = 2;
    bool withUi = true;
    uint32_t userData = 0; // bytes after the program block, marked as user data in the table
    // Applied to the finished image (offset of the UI data header, image).
    std::function<void(size_t, std::vector<uint8_t>&)> patch;
};

// Little-endian, like every multi-byte field the builder writes.
inline void putU32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
inline uint32_t getU32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}
inline uint32_t crc(const uint8_t* p, size_t n)
{
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p, static_cast<uInt>(n)));
}
// Continues c over p, so crcCont(crc(a), b) equals the CRC of a followed by b.
inline uint32_t crcCont(uint32_t c, const uint8_t* p, size_t n)
{
    return static_cast<uint32_t>(crc32(c, p, static_cast<uInt>(n)));
}
inline void fill(std::vector<uint8_t>& v, size_t at, size_t n, uint8_t seed, uint8_t salt)
{
    for (size_t i = 0; i < n; ++i)
        v[at + i] = static_cast<uint8_t>((i * 31 + seed * 7 + salt * 13) ^ (i >> 8));
}
// Rounds x up to a multiple of a: alignUp(0x107D0, 0x10000) is 0x20000.
inline uint32_t alignUp(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }

// The header section CRC: the header area [0, H) without u32 28.
inline uint32_t headerSectionCrc(const uint8_t* header, uint32_t h)
{
    // Word 28 sits at bytes 112 to 115, where the builder stores this very CRC, so those bytes are
    // skipped. With h 320 the CRC covers 112 bytes, then 204 more.
    return crcCont(crc(header, 112), header + 116, h > 116 ? h - 116 : 0);
}

inline std::vector<uint8_t> firmware(const Options& o)
{
    // With the defaults, n is 2, block is 56 and u is 56 + 140 + 1000 = 1196. With UI, the
    // sections start at 0x10000, 0x20000 and 0x30000 past u, and size is 1196 + 0x30000 + 1500 =
    // 199304.
    const uint32_t n = o.tocCount;
    const uint32_t block = 24 + 16 * n;
    const uint32_t u = block + 140 + o.body;
    uint32_t fontLoc = 0x10000, bmpLoc = 0, strLoc = 0, size = u;
    if (o.withUi) {
        bmpLoc = alignUp(fontLoc + o.font, 0x10000);
        strLoc = alignUp(bmpLoc + o.bitmap, 0x10000);
        size = u + strLoc + o.strings;
    } else {
        size = u + o.userData;
    }
    std::vector<uint8_t> v(size, 0);

    putU32(v, 0, 0x464E5952);
    putU32(v, 4, 1u | uint32_t(n) << 16);
    putU32(v, 8, size);
    putU32(v, 16, u);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = 24 + 16 * i;
        // Entry 0 covers the program block. Every other entry covers [u, size), and only the last
        // entry is typed 4, and only when user data is asked for.
        const bool user = o.userData > 0 && i == n - 1;
        putU32(v, e, i == 0 ? 1 : (user ? 4 : 2));
        putU32(v, e + 4, i == 0 ? block : u);
        putU32(v, e + 8, i == 0 ? 140 + o.body : size - u);
    }
    fill(v, block + 140, o.body, o.seed, 1);
    putU32(v, block, o.body);
    putU32(v, block + 4, 1);
    putU32(v, block + 8, crc(v.data() + block + 140, o.body));
    putU32(v, block + 12, 2u << 16 | 4u << 8 | 8u);
    std::memcpy(v.data() + block + 16, "2.4.8", 5);

    if (o.withUi) {
        // Bytes past the header area read as erased flash, so the gaps between sections are 0xFF.
        std::memset(v.data() + u + kUiHeaderArea, 0xFF, size - u - kUiHeaderArea);
        fill(v, u + 116, 64 * 3 + 12, o.seed, 2);
        const uint32_t locs[3] = {fontLoc, bmpLoc, strLoc};
        const uint32_t sizes[3] = {o.font, o.bitmap, o.strings};
        std::vector<uint8_t>& img = v;
        auto word = [&](int i, uint32_t x) { putU32(img, u + 4 * i, x); };
        word(0, 3u | 4u << 8 | 0xFu << 16);
        word(1, o.body);
        word(2, 2u << 16 | 4u << 8 | 8u);
        word(3, 1700000000u);
        for (int s = 0; s < 3; ++s) {
            fill(v, u + locs[s], sizes[s], o.seed, static_cast<uint8_t>(10 + s));
            word(4 + 3 * s, locs[s]);
            word(5 + 3 * s, crc(v.data() + u + locs[s], sizes[s]));
            word(6 + 3 * s, sizes[s]);
        }
        const uint32_t catLoc[4] = {116, 180, 244, 308};
        const uint32_t catSize[4] = {64, 64, 64, 12};
        for (int c = 0; c < 4; ++c) {
            word(13 + 3 * c, catLoc[c]);
            word(14 + 3 * c, crc(v.data() + u + catLoc[c], catSize[c]));
            word(15 + 3 * c, catSize[c]);
        }
        // Order matters here. Word 26 covers words 0 to 25, and word 28 is computed last because
        // its range includes words 26 and 27 and the filled catalog bytes.
        word(25, kUiHeaderArea);
        word(26, crc(v.data() + u, 104));
        word(27, getU32(v, block + 8));
        word(28, headerSectionCrc(v.data() + u, kUiHeaderArea));
    } else {
        fill(v, u, o.userData, o.seed, 3);
    }
    // The image CRC is taken before patch runs, so a patched byte past offset 24 leaves it stale.
    putU32(v, 12, crc(v.data() + 24, size - 24));
    if (o.patch)
        o.patch(u, v);
    return v;
}

} // namespace testimg
