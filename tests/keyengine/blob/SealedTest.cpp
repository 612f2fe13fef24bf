// Key objects and their sealed exports; the protected cache record.
#include "BlobFixture.h"
#include "EncodedPrivateKey.h"
#include "EncodedSecretKey.h"
#include "KeyBytes.h"
#include "KeyEngineInternal.h"
#include "KeyGlue.h"

#include <cstring>
#include <string>

using namespace keytest;

namespace {

// These helpers call KeyGlue directly on the engine returned by core(), and the tests use them
// alongside the fixture's key, exportKey and import helpers.
class Sealed : public BlobFixture {
protected:
    // Seals in two calls. The first passes a null output and size 0, which only asks for the
    // record size; the second fills a buffer of that size. For example, a 40-byte payload gives a
    // 65-byte record, so the record overhead is 25 bytes.
    Bytes seal(const Bytes& payload)
    {
        uint32_t size = 0;
        EXPECT_EQ(KeyGlue::seal(core(), payload.data(), uint32_t(payload.size()), nullptr, &size), KEY_OK);
        Bytes record(size, 0);
        EXPECT_EQ(KeyGlue::seal(core(), payload.data(), uint32_t(payload.size()), record.data(), &size), KEY_OK);
        return record;
    }
    // Returns the status of open. When a payload is asked for, it is copied from the secret buffer
    // whatever the status, so callers should read it only after KEY_OK.
    int32_t open(const Bytes& record, Bytes* payload = nullptr)
    {
        KeyBytes::Secret out;
        const int32_t status = KeyGlue::open(core(), record.data(), uint32_t(record.size()), &out);
        if (payload)
            payload->assign(out.data(), out.data() + out.size());
        return status;
    }
    // A sealed export with the given type word and payload, sealed properly.
    Bytes sealedWith(uint32_t type, const Bytes& payload)
    {
        // The buffer is exactly header plus record overhead plus payload. A 70-byte one-block
        // secret payload gives 119 bytes, the size of a 16-byte key's export, so the header is 119
        // - 25 - 70 = 24 bytes.
        Bytes out(KeyGlue::SealedHeader + KeyGlue::RecordOverhead + payload.size(), 0);
        EXPECT_EQ(KeyGlue::writeSealed(core(), int32_t(type), payload.data(), uint32_t(payload.size()), out.data(),
                                       uint32_t(out.size())),
                  KEY_OK);
        return out;
    }
    Bytes secretBytes(KeyData* k)
    {
        Bytes out(lengthOf(k), 0);
        // The cast assumes k is a secret key, and the only caller passes the import of a secret
        // export. decode writes into a buffer of lengthOf(k) bytes.
        EXPECT_TRUE(static_cast<EncodedSecretKey*>(k)->decode(out.data()));
        return out;
    }
};

// Export size grows with key length: 119 bytes for up to 16 bytes, then 66 more for each further
// 16 bytes (17 gives 185, 33 gives 251). This matches the 4-byte length word plus 66-byte blocks
// that DamagedSealedExportsAreRefused builds.
TEST_F(Sealed, SecretKeysExportInTheirSizesAndComeBackTheSame)
{
    struct Case {
        uint32_t length;
        uint32_t size;
    };
    for (const Case c : {Case{1, 119}, Case{16, 119}, Case{17, 185}, Case{33, 251}}) {
        const Bytes raw = counting(c.length);
        KeyData* k = key(raw);
        const Bytes sealed = exportKey(k, 2);
        ASSERT_EQ(sealed.size(), c.size) << c.length;
        // Tag 87 at the start and a big-endian type word of 0 at bytes 4 to 7 mark a secret key
        // export.
        EXPECT_EQ(KeyBytes::tagOf(sealed.data()), 87);
        EXPECT_EQ(KeyBytes::loadBe32(sealed.data() + 4), 0u);
        KeyData* back = import(sealed);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(lengthOf(back), c.length);
        EXPECT_EQ(secretBytes(back), raw);
        if (c.length == 16) {
            EXPECT_TRUE(sameKey(k, back));
        }
    }
    // A buffer one byte short gets the size back.
    KeyData* k = key(counting(16));
    // 118 is one byte short of the 119 needed, so the call fails and writes the needed size back
    // into size.
    uint32_t size = 118;
    Bytes buffer(118, 0);
    EXPECT_EQ(KeyEngine_ExportKey(engine, k, 2, buffer.data(), &size), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 119u);
}

TEST_F(Sealed, PrivateKeyExportsIn319BytesAndChecksItsSize)
{
    Bytes value = counting(32, 0x31);
    value[0] &= 0x7f; // 255 bits
    EncodedPrivateKey* k = nullptr;
    // The bit length, 255, is passed apart from the 32 value bytes; info then reports kind 3 and a
    // length in bytes, 32.
    ASSERT_EQ(EncodedPrivateKey::fromBytes(core(), value.data(), 255, &k), KEY_OK);
    own(k);
    uint32_t kind = 0, length = 0;
    EXPECT_EQ(k->info(&kind, &length), KEY_OK);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(length, 32u);

    // 319 = 24-byte header + 25-byte record overhead + 270-byte private payload, the same 270
    // bytes the damaged-export cases use.
    Bytes buffer(318, 0);
    uint32_t size = 318;
    EXPECT_EQ(KeyEngine_ExportKey(engine, k, 2, buffer.data(), &size), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 319u);
    const Bytes sealed = exportKey(k, 2);
    ASSERT_EQ(sealed.size(), 319u);

    KeyData* back = import(sealed);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->type(), KeyTypePrivate);
    Bytes bytes(32, 0);
    static_cast<EncodedPrivateKey*>(back)->toBytes(bytes.data());
    EXPECT_EQ(bytes, value);

    // An empty private key object imports a sealed export itself and accepts only exactly 319
    // bytes. A cut byte or a trailing zero is therefore a format error, not a size error.
    EncodedPrivateKey* empty = EncodedPrivateKey::empty(core());
    own(empty);
    Bytes shorter(sealed.begin(), sealed.end() - 1), longer = sealed;
    longer.push_back(0);
    EXPECT_EQ(empty->sealedImport(shorter.data(), 318), KEY_E_BAD_FORMAT);
    EXPECT_EQ(empty->sealedImport(longer.data(), 320), KEY_E_BAD_FORMAT);

    // A value wider than its bit length is refused.
    value[0] |= 0x80;
    // With the top bit set the value is 256 bits wide, one more than the 255 given.
    EncodedPrivateKey* wide = nullptr;
    EXPECT_EQ(EncodedPrivateKey::fromBytes(core(), value.data(), 255, &wide), KEY_E_BAD_FORMAT);
}

// Sealed exports whose record is sound but whose contents are not.
TEST_F(Sealed, DamagedSealedExportsAreRefused)
{
    // Builds a secret payload: a big-endian length word followed by zeroed 66-byte blocks.
    // withLength(16, 1) is 70 bytes, the sound one-block form.
    auto withLength = [](uint32_t length, size_t blocks) {
        Bytes payload(4 + 66 * blocks, 0);
        KeyBytes::storeBe32(payload.data(), length);
        return payload;
    };
    // Offsets are counted from the end of the length word, so 4 + 10 is byte 10 of the first
    // block.
    Bytes badDigit = withLength(16, 1);
    badDigit[4 + 10] = 8;
    Bytes highByte = withLength(16, 1);
    highByte[4 + 50] = 1;
    // A private payload is 270 bytes and starts with a big-endian bit count. Left all zero, the
    // count itself is 0, which is refused.
    Bytes privateBits(270, 0);
    KeyBytes::storeBe32(privateBits.data(), 799);
    Bytes privateZero(270, 0);
    Bytes privateWide(270, 0);
    KeyBytes::storeBe32(privateWide.data(), 8);
    privateWide[4 + 3] = 1; // bit 9
    // Bytes 8 to 23 of the header hold the engine identity, so flipping byte 8 keeps the record
    // sound but names another engine.
    Bytes foreign = sealedWith(0, withLength(16, 1));
    foreign[8] ^= 1;
    // Changing byte 0 changes the tag, which is refused as not supported rather than as bad
    // format.
    Bytes notOurs = sealedWith(0, withLength(16, 1));
    notOurs[0] ^= 1;

    struct Case {
        std::string name;
        Bytes bytes;
        int32_t status;
    };
    // Bad contents give KEY_E_BAD_FORMAT. The cut-header case is taken from notOurs, so its 20
    // bytes are both short of the 24-byte header and carry a wrong tag.
    const Case cases[] = {
        {"sound", sealedWith(0, withLength(16, 1)), KEY_OK},
        {"length 0", sealedWith(0, withLength(0, 0)), KEY_E_BAD_FORMAT},
        {"length 2^32-1", sealedWith(0, withLength(0xFFFFFFFFu, 1)), KEY_E_BAD_FORMAT},
        {"length 16,777,216", sealedWith(0, withLength(KEY_SIZE_LIMIT, 1)), KEY_E_BAD_FORMAT},
        {"length 17 in one block", sealedWith(0, withLength(17, 1)), KEY_E_BAD_FORMAT},
        {"digit above 7", sealedWith(0, badDigit), KEY_E_BAD_FORMAT},
        {"non-zero byte 50", sealedWith(0, highByte), KEY_E_BAD_FORMAT},
        {"private of 799 bits", sealedWith(1, privateBits), KEY_E_BAD_FORMAT},
        {"private of 0 bits", sealedWith(1, privateZero), KEY_E_BAD_FORMAT},
        {"private wider than its bits", sealedWith(1, privateWide), KEY_E_BAD_FORMAT},
        {"type word 2", sealedWith(2, withLength(16, 1)), KEY_E_BAD_FORMAT},
        {"foreign identity", foreign, KEY_E_BAD_FORMAT},
        {"tag not 87", notOurs, KEY_E_NOT_SUPPORTED},
        {"header cut", Bytes(notOurs.begin(), notOurs.begin() + 20), KEY_E_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        KeyData* k = nullptr;
        EXPECT_EQ(KeyGlue::importSealed(core(), c.bytes.data(), uint32_t(c.bytes.size()), &k), c.status) << c.name;
        own(k);
    }
}

TEST_F(Sealed, RecordsOpenOnlyWhenWhole)
{
    // The 65-byte record holds byte 0, which is 0 with no binding set, a big-endian payload length
    // at bytes 21 to 24, and the payload from byte 25 on.
    const Bytes payload = counting(40);
    const Bytes record = seal(payload);
    ASSERT_EQ(record.size(), 65u);
    EXPECT_EQ(record[0], 0);
    Bytes opened;
    ASSERT_EQ(open(record, &opened), KEY_OK);
    EXPECT_EQ(opened, payload);

    auto changed = [&](auto change) {
        Bytes r = record;
        change(r);
        return r;
    };
    struct Case {
        std::string name;
        Bytes record;
    };
    // With L the payload length, only a record of exactly L + 25 bytes is accepted. 24 bytes is
    // too short even for an empty payload.
    const Case cases[] = {
        {"24 bytes", Bytes(record.begin(), record.begin() + 24)},
        {"L + 26 bytes", changed([](Bytes& r) { r.push_back(0); })},
        {"L + 24 bytes", Bytes(record.begin(), record.end() - 1)},
        {"length 2^32 - 1", changed([](Bytes& r) { KeyBytes::storeBe32(r.data() + 21, 0xFFFFFFFFu); })},
        {"1 byte", Bytes(1, 0)},
        {"byte 0 = 1 without binding", changed([](Bytes& r) { r[0] = 1; })},
        {"byte 0 = 2", changed([](Bytes& r) { r[0] = 2; })},
        {"flipped payload byte", changed([](Bytes& r) { r[30] ^= 0x10; })},
        {"flipped digest byte", changed([](Bytes& r) { r[20] ^= 0x01; })},
    };
    for (const Case& c : cases)
        EXPECT_EQ(open(c.record), KEY_E_BAD_FORMAT) << c.name;

    // A 10-byte buffer is refused and size is set to the 65 bytes needed. A null payload with
    // length 40 is then refused as a parameter error.
    uint32_t size = 10;
    Bytes small(10, 0);
    EXPECT_EQ(KeyGlue::seal(core(), payload.data(), 40, small.data(), &size), KEY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 65u);
    EXPECT_EQ(KeyGlue::seal(core(), nullptr, 40, small.data(), &size), KEY_E_INVALID_PARAMETER);
}

// For two payloads of the same length, a shared key stream would make the XOR of the records from
// byte 25 on equal the XOR of the payloads. Bytes 1 to 20 must also differ.
TEST_F(Sealed, RecordsOfTwoPayloadsShareNoKeyStream)
{
    const Bytes a(32, 0x00), b(32, 0xFF);
    const Bytes ra = seal(a), rb = seal(b);
    Bytes cipherXor(32), plainXor(32);
    for (size_t i = 0; i < 32; ++i) {
        cipherXor[i] = uint8_t(ra[25 + i] ^ rb[25 + i]);
        plainXor[i] = uint8_t(a[i] ^ b[i]);
    }
    EXPECT_NE(cipherXor, plainXor);
    EXPECT_NE(Bytes(ra.begin() + 1, ra.begin() + 21), Bytes(rb.begin() + 1, rb.begin() + 21));
}

// A binding set on the engine changes sealing. Records sealed under a binding carry 1 in byte 0
// and open only under that same binding, while records with byte 0 = 0 open with or without one.
TEST_F(Sealed, BindingDecidesWhichRecordsOpen)
{
    const Bytes payload = counting(20);
    const Bytes unbound = seal(payload);
    const Bytes data{'s', 'e', 'a', 't'};
    ASSERT_EQ(KeyEngine_SetBinding(engine, data.data(), uint32_t(data.size())), KEY_OK);
    const Bytes bound = seal(payload);
    EXPECT_EQ(bound[0], 1);
    Bytes opened;
    EXPECT_EQ(open(bound, &opened), KEY_OK);
    EXPECT_EQ(opened, payload);
    EXPECT_EQ(open(unbound, &opened), KEY_OK) << "byte 0 = 0 opens with a binding set";
    EXPECT_EQ(opened, payload);
    // Another binding cannot open it: the digest does not match.
    const Bytes other{'o', 't', 'h', 'e', 'r'};
    ASSERT_EQ(KeyEngine_SetBinding(engine, other.data(), uint32_t(other.size())), KEY_OK);
    EXPECT_EQ(open(bound), KEY_E_BAD_FORMAT);
    // Clearing the binding with (null, 0) does not let the bound record open.
    ASSERT_EQ(KeyEngine_SetBinding(engine, nullptr, 0), KEY_OK);
    EXPECT_EQ(open(bound), KEY_E_BAD_FORMAT);
    EXPECT_EQ(open(unbound), KEY_OK);
}

// The cache key is a 64-byte digest of the name; only its first and last bytes are checked against
// the known value.
TEST_F(Sealed, CacheKeysAreDigestsOfTheName)
{
    const Bytes a{'a'}, b{'b'};
    std::vector<uint8_t> ka, kb;
    ASSERT_EQ(KeyGlue::cacheKey(core(), a.data(), 1, &ka), KEY_OK);
    ASSERT_EQ(KeyGlue::cacheKey(core(), b.data(), 1, &kb), KEY_OK);
    EXPECT_EQ(ka.size(), 64u);
    EXPECT_NE(ka, kb);
    // SHA-512("a")
    EXPECT_EQ(ka[0], 0x1f);
    EXPECT_EQ(ka[63], 0x75);
    KeyBytes::Buffer value;
    bool found = true;
    // A key size of 0 fails outright. With all 64 bytes the lookup succeeds and sets found to
    // false, overwriting the true set above.
    EXPECT_EQ(KeyGlue::cacheGet(core(), ka.data(), 0, &value, &found), KEY_E_FAILURE);
    EXPECT_EQ(KeyGlue::cacheGet(core(), ka.data(), 64, &value, &found), KEY_OK);
    EXPECT_FALSE(found);
}

} // namespace
