/*
 * Builds and checks the 64-byte frames of the header's layout. encode writes a zeroed frame
 * holding the code, the channel bits and the length. decode accepts received bytes only when the
 * length byte fits both the frame and the bytes delivered. badMessageText formats whatever bytes
 * exist for a log line.
 */
#include "BriselFrame.h"

#include <cstdio>
#include <cstring>

namespace ryn::transport::brisel {

bool carriesChannel(unsigned char code)
{
    return code == kClose || code == kText || code == kWindowedWithChannel;
}

bool isWindowed(unsigned char code)
{
    return code == kWindowedNoChannel || code == kText || code == kWindowedWithChannel;
}

int encode(unsigned char code, int channel, const unsigned char* payload, int length, Frame& out)
{
    out.fill(0);
    if (length < 0 || length > kMaxPayload || (length > 0 && !payload))
        return 0;
    out[0] = code & 0x3f;
    if (carriesChannel(code))
        out[0] |= static_cast<unsigned char>((channel << 6) & 0xc0);
    out[1] = static_cast<unsigned char>(length);
    if (length > 0)
        std::memcpy(out.data() + 2, payload, static_cast<size_t>(length));
    return length + 2;
}

std::optional<FrameView> decode(const unsigned char* data, int delivered)
{
    if (!data || delivered < 2)
        return std::nullopt;
    const int length = data[1];
    if (length > kMaxPayload || 2 + length > delivered)
        return std::nullopt;
    FrameView view;
    view.first = data[0];
    view.code = data[0] & 0x3f;
    view.payload = ByteReader(data + 2, static_cast<size_t>(length));
    return view;
}

std::string badMessageText(const unsigned char* data, int delivered)
{
    char text[64];
    const int first = (data && delivered > 0) ? data[0] : 0;
    const int length = (data && delivered > 1) ? data[1] : 0;
    // For bytes 05 01 07 this gives "0x5 code 0x7, length 1"; bytes that were not delivered count
    // as 0.
    if (length == 1 && delivered > 2)
        std::snprintf(text, sizeof text, "0x%x code 0x%x, length %d", first, data[2], 1);
    else
        std::snprintf(text, sizeof text, "0x%x %d", first, length);
    return text;
}

} // namespace ryn::transport::brisel
