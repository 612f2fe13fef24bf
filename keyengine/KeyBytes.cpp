/*
 * Out-of-line byte helpers: tag words, wiping, and the Secret buffer's resize and wipe.
 */
#include "KeyBytes.h"

#include "KeyEngine.h"

#include <tomcrypt.h>

#include <algorithm>

namespace KeyBytes {

int32_t writeTagWord(uint8_t* p, uint8_t tag)
{
    if (KeyEngine_RandomBytes(p, 4) != 0)
        return KEY_E_FAILURE;
    // The sum is modulo 256: tag 55 with random bytes 10, 20, 30 gives p[0] = 251, and 251 + 60 =
    // 311 ≡ 55.
    p[0] = uint8_t(tag - p[1] - p[2] - p[3]);
    return KEY_OK;
}

void wipe(void* p, size_t size)
{
    if (p && size)
        zeromem(p, size);
}

void reverse16(uint8_t* p)
{
    std::reverse(p, p + 16);
}

bool Secret::resize(size_t size)
{
    try {
        // assign drops the old contents; on failure the buffer is left empty.
        m_bytes.assign(size, 0);
    } catch (const std::bad_alloc&) {
        m_bytes.clear();
        return false;
    }
    return true;
}

void Secret::wipe()
{
    KeyBytes::wipe(m_bytes.data(), m_bytes.size());
}

} // namespace KeyBytes
