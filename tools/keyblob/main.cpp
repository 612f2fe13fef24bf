// ryn_keyblob: wraps raw keys into 149-byte format-2 key blobs (see README.md).

#include "KeyEngine.h"
#include "KeyEngineProvisioning.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Index i names both DIR/<name>.blob for keys[i] and that key's line in session-keys.txt, so the
// lines of a key file are taken in this same order.
const char* const KeyNames[4] = {"auth-enc", "auth-mac", "sess-enc", "sess-mac"};

// Prints the help to stderr and returns 2, the exit status for a bad command line.
int usage()
{
    std::fprintf(stderr,
                 "usage: ryn_keyblob key --key HEX --out FILE\n"
                 "         one key of 1 to 64 bytes given as hex digits, wrapped into FILE\n"
                 "       ryn_keyblob set (--keys FILE | --random) --out-dir DIR\n"
                 "         the session key set: DIR/{auth-enc,auth-mac,sess-enc,sess-mac}.blob and\n"
                 "         DIR/session-keys.txt (the raw keys, four lines of 32 hex digits)\n");
    return 2;
}

// Decodes two digits at a time, so "a5FF" gives {0xa5, 0xff}; empty or odd-length text fails, and
// on failure out may keep the bytes decoded before the bad pair.
bool parseHex(const std::string& text, Bytes* out)
{
    out->clear();
    if (text.empty() || text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // strtoul reaching the pair's end proves the second digit; isxdigit on the first rejects a
        // leading space or sign that strtoul would accept, so " f" and "-1" fail.
        if (!end || *end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Four lines of 32 hex digits; blank lines and lines starting with # are skipped.
bool readKeyFile(const std::string& path, std::vector<Bytes>* keys)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ryn_keyblob: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Dropping trailing carriage returns, spaces and tabs lets CRLF files pass; leading
        // whitespace is kept, so an indented key line fails.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        Bytes key;
        if (line.size() != 32 || !parseHex(line, &key)) {
            std::fprintf(stderr, "ryn_keyblob: %s:%d: not 32 hex digits\n", path.c_str(), number);
            return false;
        }
        keys->push_back(key);
    }
    // Checked after the whole file is read, so three or five keys fail alike.
    if (keys->size() != 4) {
        std::fprintf(stderr, "ryn_keyblob: %s holds %zu keys, not 4\n", path.c_str(), keys->size());
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // The state is checked after close, so a failure to open, write or flush shows here; a partly
    // written file may remain.
    if (!out) {
        std::fprintf(stderr, "ryn_keyblob: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The blob of raw key bytes, made through the provisioning entry points.
bool wrap(KeyEngine* engine, const Bytes& raw, Bytes* blob)
{
    KeyData* key = nullptr;
    // The key is provisioned, then exported twice: the call with no buffer only reports the blob
    // size, and the second fills a buffer of that size. The key is released either way, and the
    // first failing status is printed.
    int32_t status = KeyEngine_ProvisionSecretKey(engine, raw.data(), uint32_t(raw.size()), &key);
    if (status == KEY_OK) {
        uint32_t size = 0;
        status = KeyEngine_ExportKey(engine, key, 1, nullptr, &size);
        blob->assign(size, 0);
        if (status == KEY_OK)
            status = KeyEngine_ExportKey(engine, key, 1, blob->data(), &size);
        KeyData_Release(key);
    }
    if (status != KEY_OK) {
        std::fprintf(stderr, "ryn_keyblob: the key engine answered %d\n", int(status));
        return false;
    }
    return true;
}

// Returns 2 for bad key text, 1 when wrapping or writing fails, and 0 once FILE holds the blob.
int makeOne(KeyEngine* engine, const std::string& hex, const std::string& outPath)
{
    Bytes raw, blob;
    // parseHex already refuses empty and odd text, so with the 64-byte cap this takes 2 to 128
    // digits.
    if (!parseHex(hex, &raw) || raw.size() > 64) {
        std::fprintf(stderr, "ryn_keyblob: --key takes 2 to 128 hex digits\n");
        return 2;
    }
    if (!wrap(engine, raw, &blob) || !writeFile(outPath, std::string(blob.begin(), blob.end())))
        return 1;
    return 0;
}

int makeSet(KeyEngine* engine, const std::string& keysPath, bool random, const std::string& dir)
{
    std::vector<Bytes> keys;
    if (random) {
        for (int i = 0; i < 4; ++i) {
            Bytes key(16, 0);
            // Four 16-byte keys, the size readKeyFile demands; any nonzero status ends the run
            // before any file is written.
            if (KeyEngine_RandomBytes(key.data(), 16) != 0) {
                std::fprintf(stderr, "ryn_keyblob: the random source failed\n");
                return 1;
            }
            keys.push_back(key);
        }
    } else if (!readKeyFile(keysPath, &keys)) {
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::ostringstream text;
    // The header begins with #, so readKeyFile skips it and this file can be fed back through
    // --keys.
    text << "# Raw session keys: auth-enc, auth-mac, sess-enc, sess-mac.\n";
    for (int i = 0; i < 4; ++i) {
        Bytes blob;
        // A failure stops at once and keeps the blobs already written; session-keys.txt is written
        // only after all four.
        if (!wrap(engine, keys[size_t(i)], &blob) ||
            !writeFile(dir + "/" + KeyNames[i] + ".blob", std::string(blob.begin(), blob.end())))
            return 1;
        text << toHex(keys[size_t(i)]) << "\n";
    }
    return writeFile(dir + "/session-keys.txt", text.str()) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    std::string key, out, keys, dir;
    bool random = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last, or any unknown argument, leads to usage; a
        // repeated option keeps its last value.
        const bool hasValue = i + 1 < argc;
        if (arg == "--key" && hasValue)
            key = argv[++i];
        else if (arg == "--out" && hasValue)
            out = argv[++i];
        else if (arg == "--keys" && hasValue)
            keys = argv[++i];
        else if (arg == "--out-dir" && hasValue)
            dir = argv[++i];
        else if (arg == "--random")
            random = true;
        else
            return usage();
    }
    const bool oneKey = command == "key" && !key.empty() && !out.empty();
    // random != !keys.empty() holds when exactly one of --random and --keys was given; both or
    // neither make it false.
    const bool keySet = command == "set" && !dir.empty() && (random != !keys.empty());
    if (!oneKey && !keySet)
        return usage();

    // Keys made here must not land in the user's key cache ($HOME/pke.kc):
    // without HOME the engine keeps its cache in memory.
    unsetenv("HOME");
    KeyEngine* engine = nullptr;
    if (KeyEngine_Acquire(&engine) != KEY_OK) {
        std::fprintf(stderr, "ryn_keyblob: the key engine cannot start\n");
        return 1;
    }
    const int result = oneKey ? makeOne(engine, key, out) : makeSet(engine, keys, random, dir);
    KeyEngine_Release(engine);
    return result;
}
