// The session key set the build makes with tools/keyblob: four 149-byte blobs
// that the engine imports as the raw keys beside them, and from which it derives
// the keys OpenSSL derives from the raw development keys:
//   openssl kdf -keylen 16 -kdfopt mac:HMAC -kdfopt digest:SHA256 -kdfopt hexkey:<raw key>
//       -kdfopt hexsalt:<label as hex> -kdfopt hexinfo:000102030405060708090a0b0c0d0e0f KBKDF
#include "BlobFixture.h"
#include "VectorFile.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace keytest;

namespace {

const char* const BlobFiles[4] = {RYN_SESSION_KEY_DIR "/auth-enc.blob", RYN_SESSION_KEY_DIR "/auth-mac.blob",
                                  RYN_SESSION_KEY_DIR "/sess-enc.blob", RYN_SESSION_KEY_DIR "/sess-mac.blob"};

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> rawKeys()
{
    std::ifstream in(RYN_SESSION_KEY_DIR "/session-keys.txt");
    std::vector<Bytes> keys;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#')
            keys.push_back(hex(line));
    }
    return keys;
}

class KeySet : public BlobFixture {
protected:
    KeyData* derive(KeyData* base, const std::string& label)
    {
        const Bytes context = hex("000102030405060708090a0b0c0d0e0f");
        KeyDeriveParams params{reinterpret_cast<const uint8_t*>(label.data()), uint32_t(label.size()), context.data(),
                               uint32_t(context.size()), 16};
        KeyData* out = nullptr;
        EXPECT_EQ(KeyData_Derive(base, 9, &params, &out), KEY_OK);
        return own(out);
    }
};

TEST_F(KeySet, BlobsImportAsTheRawKeysAndDeriveThePublishedAnswers)
{
    const std::vector<Bytes> raw = rawKeys();
    ASSERT_EQ(raw.size(), 4u);
    KeyData* imported[4] = {};
    for (int i = 0; i < 4; ++i) {
        const Bytes blob = readFile(BlobFiles[i]);
        ASSERT_EQ(blob.size(), 149u) << BlobFiles[i];
        EXPECT_EQ(blob[4], 2) << "format 2";
        imported[i] = import(blob);
        ASSERT_NE(imported[i], nullptr) << BlobFiles[i];
        EXPECT_TRUE(sameKey(imported[i], key(raw[size_t(i)]))) << BlobFiles[i];
        KeyData* again = import(blob);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(sameKey(again, imported[i]));
    }
    if (raw[0] != hex("7225c441189d9937e42036fffdb5da31"))
        GTEST_SKIP() << "a deployment's own key set: no published answers for it";
    EXPECT_TRUE(sameKey(derive(imported[0], "session enc"), key(hex("B8740A355E1A45FD37E31B8FA05B7875"))));
    EXPECT_TRUE(sameKey(derive(imported[3], "session mac"), key(hex("7D5097CC988BEE5D86CC1A775AB23ECE"))));
}

} // namespace
