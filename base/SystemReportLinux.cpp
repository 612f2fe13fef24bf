// The system-information report on Linux: the facts a service engineer asks for,
// read from uname, os-release, /proc and sysfs (ZIV_SYSFS_ROOT).

#include "SystemPlatform.h"

#include "SmallFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>
#include <QTextStream>

namespace ryn::platform {
namespace {

// Up to 256 KiB of a file, decoded as local text; empty when the file cannot be read.
QString readText(const QString& path)
{
    const auto text = ryn::readSmallFile(QFile::encodeName(path).toStdString(), 256 * 1024);
    return text ? QString::fromLocal8Bit(text->data(), int(text->size())) : QString();
}

// The value of "key : value" lines (/proc/cpuinfo) or "Key: value" (/proc/meminfo).
QString procValue(const QString& text, const QString& key, int* count = nullptr)
{
    QString first;
    int found = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The key is compared after trimming the text before the first colon, so "model name\t: X"
        // matches "model name".
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0 || line.left(colon).trimmed() != key)
            continue;
        // Only the first match's value is kept, but every match is counted. A cpuinfo with four
        // "model name" lines gives the first model and a count of 4.
        if (found++ == 0)
            first = line.mid(colon + 1).trimmed();
    }
    if (count)
        *count = found;
    return first;
}

void writeSystem(QTextStream& out)
{
    const OsFacts os = osFacts();
    out << "[System]\n";
    // The pretty name is shown, not NAME; with no os-release text, the value after the label is
    // blank.
    out << "Operating system: " << os.prettyName << '\n';
    out << "Kernel: " << os.kernelName << ' ' << os.kernelRelease << '\n';
    out << "Architecture: " << os.machine << '\n';
    out << "Host name: " << QSysInfo::machineHostName() << "\n\n";
}

void writeProcessorAndMemory(QTextStream& out)
{
    int cpus = 0;
    const QString cpuinfo = readText(QStringLiteral("/proc/cpuinfo"));
    // The processor count is the number of "model name" lines: 0 when cpuinfo cannot be read or
    // has no such line.
    const QString model = procValue(cpuinfo, QStringLiteral("model name"), &cpus);
    const QString meminfo = readText(QStringLiteral("/proc/meminfo"));
    out << "[Processor]\n";
    out << "Model: " << model << '\n';
    out << "Logical processors: " << cpus << "\n\n";
    out << "[Memory]\n";
    // meminfo values keep their unit as read, such as "16318420 kB"; a missing key prints an empty
    // value.
    out << "Total: " << procValue(meminfo, QStringLiteral("MemTotal")) << '\n';
    out << "Available: " << procValue(meminfo, QStringLiteral("MemAvailable")) << "\n\n";
}

QString sysfsAttribute(const QString& folder, const char* name)
{
    // Trimmed because a sysfs attribute ends in a newline; empty when the attribute is missing.
    return readText(folder + QLatin1Char('/') + QLatin1String(name)).trimmed();
}

void writeUsbDevices(QTextStream& out)
{
    out << "[USB devices]\n";
    const QDir bus(sysfsRoot() + QStringLiteral("/bus/usb/devices"));
    for (const QString& entry : bus.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString folder = bus.filePath(entry);
        const QString vendor = sysfsAttribute(folder, "idVendor");
        if (vendor.isEmpty())
            continue; // an interface, not a device
        // One line per device: entry, vendor:product, manufacturer, product, such as "1-1:
        // 1234:5678 Maker Widget". A missing attribute prints as empty.
        out << entry << ": " << vendor << ':' << sysfsAttribute(folder, "idProduct") << ' '
            << sysfsAttribute(folder, "manufacturer") << ' ' << sysfsAttribute(folder, "product") << '\n';
    }
    out << '\n';
}

void writeHidrawDevices(QTextStream& out)
{
    out << "[HID raw devices]\n";
    const QDir hidraw(sysfsRoot() + QStringLiteral("/class/hidraw"));
    for (const QString& entry : hidraw.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // A device whose uevent cannot be read still gets a line, with only its entry name.
        const QString uevent = readText(hidraw.filePath(entry) + QStringLiteral("/device/uevent"));
        QString id, name;
        for (const QString& line : uevent.split(QLatin1Char('\n'))) {
            // mid(7) and mid(9) skip the "HID_ID=" and "HID_NAME=" prefixes; when a key repeats,
            // its last value is kept.
            if (line.startsWith(QLatin1String("HID_ID=")))
                id = line.mid(7);
            else if (line.startsWith(QLatin1String("HID_NAME=")))
                name = line.mid(9);
        }
        out << entry << ": " << id << ' ' << name << '\n';
    }
    out << '\n';
}

} // namespace

QString systemReportText()
{
    // The sections come in a fixed order: System, Processor, Memory, USB devices and HID raw
    // devices, each ending in a blank line.
    QString text;
    QTextStream out(&text);
    writeSystem(out);
    writeProcessorAndMemory(out);
    writeUsbDevices(out);
    writeHidrawDevices(out);
    // The flush moves the stream's buffered text into the string before it is returned.
    out.flush();
    return text;
}

} // namespace ryn::platform
