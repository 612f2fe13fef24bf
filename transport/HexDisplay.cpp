/*
 * Formats bytes as a table of 16-byte lines, each with an offset, hex values and a character
 * column. hexdisplay sends that whole text as one DEBUG log message.
 */
#include "HexDisplay.h"

#include "base/QsLog.h"

#include <cctype>
#include <cstdio>

namespace ryn::transport {

std::string hexDump(const char* title, const unsigned char* data, int length, int offset)
{
    std::string text = std::string(title ? title : "") + " " + std::to_string(length) + " bytes \n";
    char cell[16];
    // Null data or a length of 0 or less gives only the title line.
    for (int line = 0; data && line * 16 < length; ++line) {
        const int start = line * 16;
        const int count = length - start < 16 ? length - start : 16;
        // The caller's offset is added, so a dump of one piece shows its positions within the
        // larger buffer.
        std::snprintf(cell, sizeof cell, "%5d", offset + start);
        text += cell;
        text += "  ";
        for (int i = 0; i < count; ++i) {
            std::snprintf(cell, sizeof cell, " %02x", data[start + i]);
            text += cell;
        }
        // Pads a short last line so the character column lines up; for example, 5 bytes add 33
        // spaces.
        text.append(static_cast<size_t>(3 * (16 - count)), ' ');
        text += "     ";
        for (int i = 0; i < count; ++i) {
            const unsigned char c = data[start + i];
            // Bytes of 0x80 and above always show as '.', whatever the locale's isprint says.
            text += (c < 0x80 && std::isprint(c)) ? static_cast<char>(c) : '.';
        }
        text += "\n";
    }
    return text;
}

} // namespace ryn::transport

void hexdisplay(const char* title, const unsigned char* data, int length, int offset)
{
    QLOG_DEBUG() << ryn::transport::hexDump(title, data, length, offset).c_str();
}
