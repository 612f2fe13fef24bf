/*
 * Parses a firmware image in place, keeping a pointer to the caller's bytes rather than a copy.
 * parse() resets the object, then walks the head, table of contents, block head and program body,
 * stopping at the first part that runs past the end with a reason stored through fail().
 * checkUiLayout() is a separate, later check on the UI header words copied into m_ui. The static
 * helpers read and compare UI headers in the same way for image and reader copies.
 */
#include "FirmwareImage.h"

#include "ByteReader.h"

using ryn::transport::ByteReader;

bool FirmwareImage::fail(const std::string& why) const
{
    m_problem = why;
    return false;
}

bool FirmwareImage::parse(const uint8_t* data, size_t size)
{
    *this = FirmwareImage{};
    m_data = data;
    // A null pointer counts as an empty image and fails the head check.
    m_size = data ? size : 0;
    const ByteReader r(m_data, static_cast<size_t>(m_size));

    // The u16 at byte 6 is bits 16-31 of u32 1, the table of contents count; an unreadable value
    // is treated as a short head.
    const auto countWord = r.u16le(6);
    if (m_size < kHeadSize || !countWord)
        return fail("image shorter than its head");
    m_tocCount = *countWord;
    // 64-bit arithmetic cannot wrap: the largest count, 65535, gives 24 + 16 * 65535 = 1048584.
    if (programBlockOffset() > m_size)
        return fail("table of contents runs past the image");
    for (uint32_t i = 0; i < m_tocCount; ++i) {
        // Dereferenced unchecked: entry i's first u32 ends at 24 + 16i + 4, which is at most
        // programBlockOffset(), already known to be within the image.
        if (*r.u32le(static_cast<size_t>(kHeadSize + kTocEntrySize * i)) == kUserDataType)
            m_hasUserData = true;
    }
    if (programBlockOffset() + kBlockHeadSize > m_size)
        return fail("block head runs past the image");
    const size_t block = static_cast<size_t>(programBlockOffset());
    m_bodyLength = *r.u32le(block);
    m_blockWord = *r.u16le(block + 4);
    // Even a body length of 0xFFFFFFFF cannot wrap here in 64-bit arithmetic.
    if (programBlockEnd() > m_size)
        return fail("program body runs past the image");

    // When fewer than 116 bytes follow the body, there is no UI header and m_ui stays all zero.
    m_hasUiHeader = uiHeaderOffset() + kUiHeaderSize <= m_size;
    if (m_hasUiHeader)
        m_ui = uiWords(m_data + uiHeaderOffset());
    return true;
}

bool FirmwareImage::checkUiLayout() const
{
    if (!m_hasUiHeader)
        return true;
    // Cannot underflow: m_hasUiHeader means the header starts within the image.
    const uint64_t room = m_size - uiHeaderOffset();
    static const char* const names[] = {"font", "bitmap", "strings"};
    for (int id = 0; id < 3; ++id) {
        const Section s = section(id);
        // Widened before adding, so location 0xFFFFFFF0 with size 0x20 gives 0x100000010 rather
        // than wrapping to a small value.
        if (uint64_t(s.location) + s.size > room)
            return fail(std::string(names[id]) + " section runs past the image");
    }
    if (headerAreaLength() > room)
        return fail("header area runs past the image");
    return true;
}

FirmwareImage::Section FirmwareImage::section(int id) const
{
    return sectionOf(m_ui, id);
}

std::array<uint32_t, 29> FirmwareImage::uiWords(const uint8_t* data)
{
    std::array<uint32_t, 29> words{};
    const ByteReader r(data, static_cast<size_t>(kUiHeaderSize));
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = *r.u32le(4 * i);
    return words;
}

FirmwareImage::Section FirmwareImage::sectionOf(const std::array<uint32_t, 29>& words, int id)
{
    // The triples start at u32 4, in location, crc, size order: font 4-6, bitmap 7-9, strings
    // 10-12.
    const size_t base = 4 + 3 * static_cast<size_t>(id);
    return Section{words[base], words[base + 1], words[base + 2]};
}

bool FirmwareImage::catalogsEqual(const std::array<uint32_t, 29>& a, const std::array<uint32_t, 29>& b)
{
    // Words 13 to 24 inclusive, twelve words.
    for (size_t i = 13; i <= 24; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}
