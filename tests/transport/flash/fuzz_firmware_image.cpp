// libFuzzer target: the firmware image layout checks and the flash reply decoders
// on arbitrary bytes. Every accepted layout must lie inside the input.

#include "FirmwareImage.h"
#include "FlashProtocol.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FirmwareImage image;
    if (image.parse(data, size)) {
        if (image.programBlockEnd() > size)
            std::abort();
        if (image.checkUiLayout() && image.hasUiHeader()) {
            const uint64_t room = size - image.uiHeaderOffset();
            for (int id = 0; id < 3; ++id) {
                const auto s = image.section(id);
                if (uint64_t(s.location) + s.size > room)
                    std::abort();
            }
            if (image.headerAreaLength() > room)
                std::abort();
        }
    }
    const int length = size > 62 ? 62 : static_cast<int>(size);
    flash::decodeCrcReport(data, length);
    flash::decodeUiHeaderLocation(data, length);
    flash::decodeBootloaderLocation(data, length);
    return 0;
}
