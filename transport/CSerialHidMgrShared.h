#pragma once

// Shared by the files that implement CSerialHidMgr only; not part of its face.

#include <string>

class CSerialHidMgr;
const char* getLibraryName();

namespace ryn::transport::detail {

// "SerHid FWUpdateLib" followed by text: the shape of the transport's own lines.
inline std::string serHid(const char* text, const char* prefix = "SerHid ")
{
    return std::string(prefix) + getLibraryName() + text;
}

// The transport the device layer's callbacks reach (ZivPort.cpp): Listen makes
// itself the target; a transport being destroyed clears it only if it is the target.
void setCallbackTarget(CSerialHidMgr* transport);
void clearCallbackTarget(CSerialHidMgr* transport);

} // namespace ryn::transport::detail
