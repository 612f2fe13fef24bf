#pragma once

// A hex and character dump of bytes, written as one DEBUG log message.

#include <string>

namespace ryn::transport {

// "title length bytes", then per 16 bytes: offset (width 5), the bytes as " %02x"
// (short last line padded), then the bytes as characters ("." when not printable).
std::string hexDump(const char* title, const unsigned char* data, int length, int offset);

} // namespace ryn::transport

void hexdisplay(const char* title, const unsigned char* data, int length, int offset);
