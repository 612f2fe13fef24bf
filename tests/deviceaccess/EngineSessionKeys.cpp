// The raw keys of the development key set whose blobs the layer has built in.
#include "TestSessionKeys.h"

std::string testkeys::keysFile()
{
    return ZIV_SESSION_RAW_KEYS;
}
