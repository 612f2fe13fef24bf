// Fuzzes opening protected records and importing sealed exports. The first
// input byte chooses what the rest is:
//   0  a protected record, opened as it stands;
//   1  a switch byte and a sealed export, imported through the engine (when the
//      switch byte is odd, tag word 87, a type word of 0 or 1 and the engine
//      identity are put in first, so that the record behind them is reached);
//   2  a payload: sealed, then opened again (it must come back whole), and opened
//      once more with one byte changed (it must be refused).
#include "KeyBytes.h"
#include "KeyConstants.h"
#include "KeyEngine.h"
#include "KeyGlue.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

KeyEngine* g_engine = nullptr;

// The engine itself, for the glue's own calls (the handle is no address).
KeyEngine* core()
{
    return KeyEngine_Resolve(g_engine);
}

void openRecord(const std::vector<uint8_t>& record)
{
    KeyBytes::Secret payload;
    static const uint8_t none = 0;
    const int32_t status =
        KeyGlue::open(core(), record.empty() ? &none : record.data(), uint32_t(record.size()), &payload);
    if (status == KEY_OK && payload.size() + KeyGlue::RecordOverhead != record.size())
        std::abort();
}

void importSealed(const std::vector<uint8_t>& input)
{
    std::vector<uint8_t> bytes(input.begin() + (input.empty() ? 0 : 1), input.end());
    if (!input.empty() && (input[0] & 1) && bytes.size() >= KeyGlue::SealedHeader) {
        bytes[0] = uint8_t(KeyGlue::SealedTag - bytes[1] - bytes[2] - bytes[3]);
        KeyBytes::storeBe32(bytes.data() + 4, KeyBytes::loadBe32(bytes.data() + 4) & 1);
        std::memcpy(bytes.data() + 8, KeyEngineIdentity, 16);
    }
    static const uint8_t none = 0;
    KeyData* key = nullptr;
    const int32_t status =
        KeyEngine_CreateDataFromBlob(g_engine, bytes.empty() ? &none : bytes.data(), uint32_t(bytes.size()), &key);
    if ((status == KEY_OK) != (key != nullptr))
        std::abort();
    if (key)
        KeyData_Release(key);
}

void sealAndOpen(const std::vector<uint8_t>& payload)
{
    uint32_t size = 0;
    if (KeyGlue::seal(core(), payload.data(), uint32_t(payload.size()), nullptr, &size) != KEY_OK)
        std::abort();
    std::vector<uint8_t> record(size, 0);
    if (KeyGlue::seal(core(), payload.data(), uint32_t(payload.size()), record.data(), &size) != KEY_OK)
        std::abort();
    KeyBytes::Secret opened;
    if (KeyGlue::open(core(), record.data(), size, &opened) != KEY_OK ||
        !std::equal(payload.begin(), payload.end(), opened.data(), opened.data() + opened.size()))
        std::abort();
    const size_t at = payload.empty() ? 0 : payload[0] % record.size();
    record[at] ^= uint8_t(payload.size() > 1 ? payload[1] | 1 : 1);
    if (KeyGlue::open(core(), record.data(), size, &opened) == KEY_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    unsetenv("HOME"); // the key cache stays in memory
    if (KeyEngine_Acquire(&g_engine) != KEY_OK)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    switch (data[0] % 3) {
    case 0:
        openRecord(rest);
        break;
    case 1:
        importSealed(rest);
        break;
    default:
        sealAndOpen(rest);
        break;
    }
    return 0;
}
