// The raw keys of the stand-in engine's blob table (FakeSessionKeyBlobs.cpp) as
// the simulated reader's keys file.
#include "SessionKeyBlobs.h"
#include "TestEnv.h"
#include "TestSessionKeys.h"

#include <cstdio>

std::string testkeys::keysFile()
{
    const std::string path = ryn::test::testRoot() + "/session-keys.txt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("# auth-enc, auth-mac, sess-enc, sess-mac\n", f);
        for (const SessionKeyBlob& key : kSessionKeyBlobs) {
            for (int i = 0; i < key.size; ++i)
                std::fprintf(f, "%02x", key.data[i]);
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
    return path;
}
