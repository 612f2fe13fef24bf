#pragma once

// The layout of a firmware image, checked once in 64-bit arithmetic before
// anything is erased. All numbers little-endian.
//
//   0            image head, six u32 (bits 16-31 of u32 1: TOC entry count N)
//   24           table of contents, N x 16 bytes (first u32 4: user data present)
//   24 + 16N     block head, 35 u32 (u32 0: program body length L)
//   164 + 16N    program body, L bytes
//   164 + 16N+L  UI data header, 29 u32 (optional); display sections and the
//                header area at locations relative to it

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class FirmwareImage
{
public:
    static constexpr uint64_t kHeadSize = 24;
    static constexpr uint64_t kTocEntrySize = 16;
    static constexpr uint64_t kBlockHeadSize = 140;
    static constexpr uint64_t kUiHeaderSize = 116;
    static constexpr uint32_t kUserDataType = 4;

    // Display sections in section-id order (font, bitmap, strings).
    struct Section {
        uint32_t location = 0; // relative to the UI data header
        uint32_t crc = 0;
        uint32_t size = 0;
        bool operator==(const Section& o) const
        {
            return location == o.location && crc == o.crc && size == o.size;
        }
        bool operator!=(const Section& o) const { return !(*this == o); }
    };

    // Parses and checks the program part. False with a reason when the image is
    // too short for its head, table, block head or program body.
    bool parse(const uint8_t* data, size_t size);
    // Checks that the UI data header, the three sections and the header area lie
    // inside the image. Only images that carry a UI data header have them.
    bool checkUiLayout() const;
    const std::string& problem() const { return m_problem; }

    uint32_t tocCount() const { return m_tocCount; }
    bool hasUserData() const { return m_hasUserData; }
    uint64_t programBlockOffset() const { return kHeadSize + kTocEntrySize * m_tocCount; }
    uint32_t bodyLength() const { return m_bodyLength; }
    uint16_t blockWord() const { return m_blockWord; }
    uint64_t programBlockSize() const { return kBlockHeadSize + m_bodyLength; }
    uint64_t programBlockEnd() const { return programBlockOffset() + programBlockSize(); }

    bool hasUiHeader() const { return m_hasUiHeader; }
    uint64_t uiHeaderOffset() const { return programBlockEnd(); }
    uint32_t uiWord(int index) const { return m_ui[static_cast<size_t>(index)]; }
    const std::array<uint32_t, 29>& uiHeaderWords() const { return m_ui; }
    Section section(int id) const;
    uint32_t headerAreaLength() const { return m_ui[25]; }
    uint32_t headerSectionCrc() const { return m_ui[28]; }

    // Reads the 29 u32 of a UI data header (image or reader copy) at data.
    static std::array<uint32_t, 29> uiWords(const uint8_t* data);
    static Section sectionOf(const std::array<uint32_t, 29>& words, int id);
    // The four catalog triples (u32 13-24) of two headers are equal.
    static bool catalogsEqual(const std::array<uint32_t, 29>& a, const std::array<uint32_t, 29>& b);

private:
    bool fail(const std::string& why) const;

    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint32_t m_tocCount = 0;
    bool m_hasUserData = false;
    uint32_t m_bodyLength = 0;
    uint16_t m_blockWord = 0;
    bool m_hasUiHeader = false;
    std::array<uint32_t, 29> m_ui{};
    mutable std::string m_problem;
};
