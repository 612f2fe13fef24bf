// With the stand-in engine (FakeKeyEngine.cpp) a session key "blob" is the raw
// key itself. Linked as an object file, this table replaces the layer's own.
#include "SessionKeyBlobs.h"
#include "TestEnv.h"
#include "TestSessionKeys.h"

#include <cstdio>

namespace {
const unsigned char kKeys[4][16] = {
    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
    {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0},
    {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf},
    {0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33, 0x44},
};
} // namespace

const SessionKeyBlob kSessionKeyBlobs[4] = {{kKeys[0], 16}, {kKeys[1], 16}, {kKeys[2], 16}, {kKeys[3], 16}};

std::string testkeys::keysFile()
{
    const std::string path = ryn::test::testRoot() + "/session-keys.txt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("# auth-enc, auth-mac, sess-enc, sess-mac\n", f);
        for (const auto& key : kKeys) {
            for (unsigned char byte : key)
                std::fprintf(f, "%02x", byte);
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
    return path;
}
