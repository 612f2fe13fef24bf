/*
 * Reads NIST-style vector files from the installed python3-cryptography-vectors package into maps
 * of upper-cased names to values. vectorsRoot finds the package once through dpkg, and readVectors
 * reads files under it. Section headers and blocks without COUNT build a running set of section
 * values, which is copied under every later vector, and the vector's own lines override them.
 */
#include "VectorFile.h"

#include <cctype>
#include <cstdio>
#include <fstream>

namespace keytest {
namespace {

std::string trim(const std::string& s)
{
    // Whitespace here means space, tab, CR and LF; an all-blank string gives an empty one.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "NAME = value" into name and value; false without '='.
bool splitLine(const std::string& line, std::string* name, std::string* value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    *name = upper(trim(line.substr(0, eq)));
    *value = trim(line.substr(eq + 1));
    return true;
}

} // namespace

std::string vectorsRoot()
{
    // The lambda runs only on the first call, and later calls return the cached path. The path is
    // empty if popen failed or no listed path ends in /cryptography_vectors.
    static std::string root = [] {
        std::string found;
        FILE* p = ::popen("dpkg -L python3-cryptography-vectors 2>/dev/null", "r");
        if (!p)
            return found;
        char line[4096];
        const std::string tail = "/cryptography_vectors";
        while (std::fgets(line, sizeof line, p)) {
            std::string path = trim(line);
            // The first match wins, but reading goes on so that dpkg's whole output is drained
            // before pclose.
            if (found.empty() && path.size() >= tail.size() &&
                path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
                found = path;
        }
        ::pclose(p);
        return found;
    }();
    return root;
}

std::vector<Vector> readVectors(const std::string& relativePath)
{
    std::vector<Vector> vectors;
    // A file that cannot be opened yields no lines, so the result is an empty list.
    std::ifstream in(vectorsRoot() + "/" + relativePath);
    Vector sections;
    Vector current;
    auto flush = [&] {
        // Such a block's values stay in force for every vector read after it, until something sets
        // them again.
        if (!current.empty() && !current.count("COUNT")) {
            // A block without a count (CCM's "Key = ...") belongs to its section.
            for (auto& kv : current)
                sections[kv.first] = kv.second;
            current.clear();
        }
        if (!current.empty()) {
            // Section values are never cleared, so a value from an earlier header carries on under
            // later headers that do not name it.
            Vector v = sections;
            for (auto& kv : current)
                v[kv.first] = kv.second;
            vectors.push_back(v);
            current.clear();
        }
    };
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        std::string name, value;
        if (line.empty()) {
            flush();
        } else if (line[0] == '#') {
            continue;
        } else if (line[0] == '[') {
            flush();
            // "[ENCRYPT]" or "[Keylen = 128]" or "[Alen = 0, Plen = 0, ...]"
            std::string body = line.substr(1, line.find(']') - 1);
            size_t start = 0;
            while (start <= body.size()) {
                size_t comma = body.find(',', start);
                // Each comma-separated part is handled on its own: "[Alen = 0, Plen = 0]" sets
                // ALEN and PLEN to 0.
                std::string part = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (splitLine(part, &name, &value))
                    sections[name] = value;
                else
                    sections["DIRECTION"] = upper(trim(part)); // [ENCRYPT] or [DECRYPT]
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (line == "FAIL") {
            current["FAIL"] = "1";
        } else if (splitLine(line, &name, &value)) {
            current[name] = value;
        }
    }
    flush();
    return vectors;
}

// Two hex digits make one byte, and a trailing odd digit is dropped, so "ABC" gives {0xAB}.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace keytest
