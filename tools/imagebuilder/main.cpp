// ryn_imagebuilder: writes the synthetic upgrade files (see README.md).

#include "ImageBuilder.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace ryn::imagebuild;

namespace {

struct Args {
    // The value of argv[1], checked against the known commands only later, in onlyKnownOptions.
    std::string command;
    // Keeps the last value given for each option, so a repeated option overrides earlier ones.
    std::map<std::string, std::string> values;
    // Every --line in the order given, kept apart from values so repeats are not lost.
    std::vector<std::string> lines;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: ryn_imagebuilder firmware --out F [--version V] [--product] [--body-size N]\n"
                 "         [--font-size N] [--bitmap-size N] [--strings-size N] [--total-size N]\n"
                 "         [--seed N] [--toc standard|userdata|none] [--sha1 F]\n"
                 "       ryn_imagebuilder bootloader --out F [--size N] [--version V] [--seed N] [--sha1 F]\n"
                 "       ryn_imagebuilder script --out F [--line TEXT]...\n"
                 "       ryn_imagebuilder sha1 --in F --out F\n");
    // Exit code 2 marks bad arguments; firmware and bootloader also return it for an unparsable
    // number, while 1 marks a build or file failure.
    return 2;
}

bool parse(int argc, char** argv, Args* args)
{
    if (argc < 2)
        return false;
    args->command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        // --product is the only flag without a value; it is stored as "1" so onlyKnownOptions can
        // check it like the others.
        if (key == "--product") {
            args->values[key] = "1";
            continue;
        }
        // Any other word must start with "--" and have a following argument, which is taken as the
        // value even if it also starts with "--".
        if (key.rfind("--", 0) != 0 || i + 1 >= argc)
            return false;
        if (key == "--line")
            args->lines.emplace_back(argv[++i]);
        else
            args->values[key] = argv[++i];
    }
    return true;
}

bool number(const Args& args, const char* key, uint64_t max, uint64_t* out)
{
    const auto it = args.values.find(key);
    // An absent option leaves *out as it was, so the caller's default stays.
    if (it == args.values.end())
        return true;
    bool ok = false;
    const qulonglong value = QString::fromStdString(it->second).toULongLong(&ok);
    // toULongLong fails on empty text and non-digits, and a value above max is refused too; for
    // example --seed 4294967296 fails in number32.
    if (!ok || value > max) {
        std::fprintf(stderr, "ryn_imagebuilder: bad value for %s: %s\n", key, it->second.c_str());
        return false;
    }
    *out = value;
    return true;
}

bool number32(const Args& args, const char* key, uint32_t* out)
{
    // Starts from *out so an absent option keeps the default, and values above 0xFFFFFFFF are
    // refused before the narrowing cast.
    uint64_t value = *out;
    if (!number(args, key, 0xFFFFFFFFu, &value))
        return false;
    *out = uint32_t(value);
    return true;
}

// A misspelt option must not silently give a different file.
bool onlyKnownOptions(const Args& args)
{
    static const std::map<std::string, std::vector<std::string>> known = {
        {"firmware", {"--out", "--version", "--product", "--body-size", "--font-size", "--bitmap-size",
                      "--strings-size", "--total-size", "--seed", "--toc", "--sha1"}},
        {"bootloader", {"--out", "--size", "--version", "--seed", "--sha1"}},
        {"script", {"--out"}},
        {"sha1", {"--in", "--out"}},
    };
    const auto command = known.find(args.command);
    if (command == known.end())
        return false;
    // Every option given must belong to the command; an unknown command already failed above, and
    // main then prints the usage text.
    for (const auto& entry : args.values) {
        const auto& keys = command->second;
        if (std::find(keys.begin(), keys.end(), entry.first) == keys.end()) {
            std::fprintf(stderr, "ryn_imagebuilder: unknown option %s\n", entry.first.c_str());
            return false;
        }
    }
    // --line is allowed only for script.
    return args.command == "script" || args.lines.empty();
}

std::string value(const Args& args, const char* key)
{
    const auto it = args.values.find(key);
    // An absent option and an empty value both give empty text, so main refuses an empty --out
    // either way.
    return it == args.values.end() ? std::string() : it->second;
}

bool writeFile(const std::string& path, const QByteArray& data)
{
    QFile file(QString::fromStdString(path));
    // Truncate drops an older file's content, and a short write counts as failure just like a
    // failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "ryn_imagebuilder: cannot write %s: %s\n", path.c_str(),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

bool writeWithDigest(const Args& args, const QByteArray& data)
{
    if (!writeFile(value(args, "--out"), data))
        return false;
    const std::string sha1 = value(args, "--sha1");
    // The digest is written only after the image file succeeded and only when --sha1 is given,
    // over the same bytes.
    return sha1.empty() || writeFile(sha1, digestFile(data));
}

int firmware(const Args& args)
{
    // --product picks the full-size base options, and explicit size options still override them
    // because number32 starts from o's current values.
    FirmwareOptions o = args.values.count("--product") ? productFirmwareOptions() : FirmwareOptions();
    // --total-size is capped at 0xFFFFFFFF here, and planFirmware then refuses anything over 2
    // GiB.
    if (!number32(args, "--body-size", &o.bodySize) || !number32(args, "--font-size", &o.fontSize)
        || !number32(args, "--bitmap-size", &o.bitmapSize) || !number32(args, "--strings-size", &o.stringsSize)
        || !number(args, "--total-size", 0xFFFFFFFFu, &o.totalSize) || !number32(args, "--seed", &o.seed))
        return 2;
    if (args.values.count("--version"))
        o.version = QString::fromStdString(value(args, "--version"));
    const std::string toc = value(args, "--toc");
    if (toc == "userdata")
        o.toc = Toc::UserData;
    else if (toc == "none")
        o.toc = Toc::None;
    else if (!toc.empty() && toc != "standard")
        return usage();
    QByteArray image;
    QString error;
    if (!buildFirmware(o, &image, &error)) {
        std::fprintf(stderr, "ryn_imagebuilder: %s\n", qPrintable(error));
        return 1;
    }
    return writeWithDigest(args, image) ? 0 : 1;
}

int bootloader(const Args& args)
{
    BootloaderOptions o;
    if (!number32(args, "--size", &o.size) || !number32(args, "--seed", &o.seed))
        return 2;
    if (args.values.count("--version"))
        o.version = QString::fromStdString(value(args, "--version"));
    QByteArray image;
    QString error;
    if (!buildBootloader(o, &image, &error)) {
        std::fprintf(stderr, "ryn_imagebuilder: %s\n", qPrintable(error));
        return 1;
    }
    return writeWithDigest(args, image) ? 0 : 1;
}

int script(const Args& args)
{
    QStringList lines;
    for (const std::string& line : args.lines)
        lines << QString::fromStdString(line);
    // Without any --line the default language lines are written.
    return writeFile(value(args, "--out"), scriptFile(lines.isEmpty() ? defaultScriptLines() : lines)) ? 0 : 1;
}

int sha1(const Args& args)
{
    QFile in(QString::fromStdString(value(args, "--in")));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ryn_imagebuilder: cannot read %s\n", value(args, "--in").c_str());
        return 1;
    }
    // The output matches what --sha1 writes for the same bytes.
    return writeFile(value(args, "--out"), digestFile(in.readAll())) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Args args;
    // Every command needs --out, so it is checked once before dispatch.
    if (!parse(argc, argv, &args) || !onlyKnownOptions(args) || value(args, "--out").empty())
        return usage();
    if (args.command == "firmware")
        return firmware(args);
    if (args.command == "bootloader")
        return bootloader(args);
    if (args.command == "script")
        return script(args);
    // sha1 also needs --in; without it the usage text is printed.
    if (args.command == "sha1" && !value(args, "--in").empty())
        return sha1(args);
    return usage();
}
