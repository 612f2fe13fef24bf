// Fuzzes what a scan reads from sysfs: uevent text, HID_ID and the identity
// and lock-file name made from device-supplied text.
#include "HIDReaderListener.h"
#include "platform_hid.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> values;
    platform_hid::parseUevent(text, &values);
    platform_hid::HidEntry entry;
    if (!platform_hid::parseHidId(values["HID_ID"], &entry))
        entry.vendor = entry.product = 0;
    HIDDeviceInfo info =
        HIDReaderListener::describe(entry.vendor, entry.product, values["HID_UNIQ"], values["HID_PHYS"], text);
    if (info.lockName.size() > 200)
        std::abort();
    for (char c : info.lockName) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '#' || c == '&' || c == '-';
        if (!plain)
            std::abort();
    }
    return 0;
}
