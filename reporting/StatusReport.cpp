/*
 * Turns a StatusSnapshot into an indented JSON status report and writes it to status.json in the
 * documents folder. statusReportJson assembles the root "Status" object from helpers for the
 * product and its flash sections, the application and the computer. The product part appears only
 * when a reader record is present. Binary header fields are decoded little-endian through
 * LeFields, and the log's tail is read only after an own-file check. saveStatusReport then
 * resolves the path and writes the whole file, handing failures back to the caller.
 */
#include "StatusReport.h"

#include "StatusPaths.h"
#include "base/QsLog.h"
#include "base/SaveFile.h"
#include "base/UserFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>

namespace {

// The log tail is capped at 100,000 bytes, and a section name record is 128 bytes. The UI data
// header must hold 116 bytes because the last field read is the 32-bit word at offset 112, which
// ends at byte 115.
constexpr qint64 kLogTailBytes = 100000;
constexpr int kSectionNameBytes = 128;
constexpr int kUiDataHeaderBytes = 116;

// The cause texts of an attempt that succeeded: those of a fresh snapshot.
const StatusSnapshot kNoCauses;

QString fwCauseField(int code, const QString& text)
{
    // The numeric cause comes first; for example, code 7 with text "timeout" gives "7 timeout".
    return QString::number(code) + QLatin1Char(' ') + text;
}

QString dateTimeText(const QDateTime& value)
{
    // Gives the report's "YYYY-MM-DD HH:MM:SS" form, taken in whatever time zone the value
    // carries.
    return formatDate(value) + QLatin1Char(' ') + formatTime(value);
}

QString number(quint64 value) { return QString::number(value); }

// Little-endian fields of a byte block; a field outside the block reads as 0.
class LeFields
{
public:
    explicit LeFields(const QByteArray& bytes) : m_bytes(bytes) {}
    // A field out of range reads as 0 instead of reading past the buffer. For example, on a 3-byte
    // block u16(2) needs bytes 2 and 3, so it yields 0.
    quint32 u8(int offset) const { return inRange(offset, 1) ? quint8(m_bytes[offset]) : 0; }
    quint32 u16(int offset) const { return inRange(offset, 2) ? qFromLittleEndian<quint16>(at(offset)) : 0; }
    quint32 u32(int offset) const { return inRange(offset, 4) ? qFromLittleEndian<quint32>(at(offset)) : 0; }

private:
    bool inRange(int offset, int width) const { return offset >= 0 && offset <= m_bytes.size() - width; }
    const uchar* at(int offset) const { return reinterpret_cast<const uchar*>(m_bytes.constData()) + offset; }
    // Holds only a reference, so the byte array must outlive the LeFields.
    const QByteArray& m_bytes;
};

// Name i of the transport's 128-byte zero-padded name records.
QString sectionName(const QByteArray& names, int i)
{
    const QByteArray record = names.mid(i * kSectionNameBytes, kSectionNameBytes);
    // A record with no NUL uses all 128 bytes as its name.
    const int end = record.indexOf('\0');
    return QString::fromUtf8(end < 0 ? record : record.left(end));
}

void addTransferInfo(QJsonObject& object, const StatusTransferInfo& info)
{
    // Counts and times are written as decimal strings, not as JSON numbers, like the report's
    // other numeric fields.
    object[QStringLiteral("WriteCount")] = number(info.chunkCount);
    object[QStringLiteral("LongestWriteTime")] = QString::number(info.longestMs);
    object[QStringLiteral("TotalWriteTime")] = QString::number(info.totalMs);
}

// "Location", "Crc" and "Size" from the header words at `offset`, then the transfer record.
QJsonObject headerSection(const LeFields& header, int offset, const StatusTransferInfo& info)
{
    QJsonObject section;
    // Reads three consecutive 32-bit words; offset 16 reads 16, 20 and 24, which is why the next
    // section starts 12 bytes later at 28.
    section[QStringLiteral("Location")] = number(header.u32(offset));
    section[QStringLiteral("Crc")] = number(header.u32(offset + 4));
    section[QStringLiteral("Size")] = number(header.u32(offset + 8));
    addTransferInfo(section, info);
    return section;
}

QJsonObject readerInfo(const QByteArray& bytes, const std::array<StatusTransferInfo, 4>& transfer)
{
    const LeFields h(bytes);
    QJsonObject info;
    info[QStringLiteral("TotalFonts")] = number(h.u8(0));
    info[QStringLiteral("LanguageCount")] = number(h.u8(1));
    info[QStringLiteral("LanguagesEnabled")] = number(h.u16(2));
    info[QStringLiteral("BinarySize")] = number(h.u32(4));
    info[QStringLiteral("BinaryVersion")] = number(h.u32(8));
    info[QStringLiteral("DateTime")] = number(h.u32(12));
    // Header sections 0 to 2 pair with transfer records 0 to 2, and record 3 goes with the
    // header's own CRC below.
    info[QStringLiteral("FontInfo")] = headerSection(h, 16, transfer[0]);
    info[QStringLiteral("BmpInfo")] = headerSection(h, 28, transfer[1]);
    info[QStringLiteral("StringInfo")] = headerSection(h, 40, transfer[2]);
    info[QStringLiteral("fontCatalogCRC")] = number(h.u32(56));
    info[QStringLiteral("bmpCatalogCRC")] = number(h.u32(68));
    info[QStringLiteral("stringCatalogCRC")] = number(h.u32(80));
    info[QStringLiteral("languageTableCRC")] = number(h.u32(92));
    info[QStringLiteral("HeaderSectionSize")] = number(h.u32(100));
    info[QStringLiteral("HeaderCRC")] = number(h.u32(104));
    info[QStringLiteral("BinaryCRC")] = number(h.u32(108));
    QJsonObject headerInfo;
    headerInfo[QStringLiteral("HeaderSectionCRC")] = number(h.u32(112));
    addTransferInfo(headerInfo, transfer[3]);
    info[QStringLiteral("HeaderInfo")] = headerInfo;
    return info;
}

// Names and CRCs go together: a section is written only when both are held.
QJsonObject readerCrcs(const StatusFlashSections& s)
{
    // The count is bounded by every list. For example, a count of 5 with 384 name bytes (3
    // records) and 4 CRCs writes 3 entries.
    const int count = std::min({s.count, int(s.names.size() / kSectionNameBytes), int(s.readerCrcs.size())});
    QJsonObject crcs;
    for (int i = 0; i < count; ++i)
        crcs[sectionName(s.names, i)] = number(s.readerCrcs[size_t(i)]);
    return crcs;
}

QJsonObject imageCrcs(const StatusFlashSections& s)
{
    const int count = std::min({s.count, int(s.names.size() / kSectionNameBytes), int(s.imageSections.size())});
    QJsonObject crcs;
    for (int i = 0; i < count; ++i) {
        const StatusImageSection& record = s.imageSections[size_t(i)];
        QJsonObject section;
        section[QStringLiteral("Location")] = number(record.location);
        section[QStringLiteral("Crc")] = number(record.crc);
        section[QStringLiteral("Size")] = number(record.size);
        crcs[sectionName(s.names, i)] = section;
    }
    return crcs;
}

void addSections(QJsonObject& product, const StatusFlashSections& s)
{
    // Without a positive count nothing is added, even when the lists hold data.
    if (s.count <= 0)
        return;
    if (!s.names.isEmpty() && !s.readerCrcs.empty())
        product[QStringLiteral("ReaderCalculatedCRCS")] = readerCrcs(s);
    // A header shorter than 116 bytes is skipped with an error, so readerInfo never fills in zeros
    // for bytes it does not have; an empty header is skipped without a message.
    if (s.uiDataHeader.size() >= kUiDataHeaderBytes)
        product[QStringLiteral("ReaderInfo")] = readerInfo(s.uiDataHeader, s.transfer);
    else if (!s.uiDataHeader.isEmpty()) {
        QLOG_ERROR() << "UI data header too short, not reported:" << s.uiDataHeader.size();
    }
    if (!s.names.isEmpty() && !s.imageSections.empty())
        product[QStringLiteral("ImageCRCS")] = imageCrcs(s);
}

QJsonObject product(const StatusSnapshot& s, const StatusReaderRecord& reader)
{
    QJsonObject product;
    product[QStringLiteral("Type")] = QStringLiteral("Reader");
    product[QStringLiteral("Name")] = QStringLiteral("Corvane Meridia");
    product[QStringLiteral("SerialNumber")] = reader.serialNumber;
    product[QStringLiteral("MatchRegExp")] = reader.regExp;
    product[QStringLiteral("NewVersion")] = s.newVersion;
    product[QStringLiteral("OldVersion")] = s.oldVersion;
    product[QStringLiteral("StartUom")] = QString::number(s.startUom);
    product[QStringLiteral("StartMarket")] = s.startMarket;
    product[QStringLiteral("StartLanguage")] = s.startLanguage;
    addSections(product, s.sections);
    return product;
}

// Maps the reader record's fields onto the report's names; for example, destination becomes
// "FirmwareVersion".
QJsonObject configurationEntry(const StatusReaderRecord& reader)
{
    QJsonObject entry;
    entry[QStringLiteral("RegularExp")] = reader.regExp;
    entry[QStringLiteral("FirmwareVersion")] = reader.destination;
    entry[QStringLiteral("ConfigurationScript")] = reader.scriptName;
    entry[QStringLiteral("ScriptContents")] = reader.scriptText;
    entry[QStringLiteral("FirmwareImage")] = reader.imageName;
    return entry;
}

QJsonObject computer(const StatusComputer& c)
{
    QJsonObject os;
    os[QStringLiteral("Name")] = c.osName;
    // Written as the text "true" or "false", not as a JSON boolean.
    os[QStringLiteral("Is32Bit")] = c.is32Bit ? QStringLiteral("true") : QStringLiteral("false");
    // Joins three version parts with dots, or writes "Error" when no version is held.
    os[QStringLiteral("Version")] =
        c.osVersion ? QStringLiteral("%1.%2.%3").arg((*c.osVersion)[0]).arg((*c.osVersion)[1]).arg((*c.osVersion)[2])
                    : QStringLiteral("Error");
    QJsonObject computer;
    computer[QStringLiteral("OperatingSystem")] = os;
    computer[QStringLiteral("CpuArchitecture")] = c.cpuArchitecture;
    return computer;
}

// The last 100,000 bytes of the log (the cut may split a line or a character). Only
// the user's own regular file is read: never one planted under the log's name.
bool readLogTail(const QString& path, QString* text)
{
    QString error;
    // A negative descriptor means openOwnFile failed, with its reason in error; AutoCloseHandle
    // makes the QFile close the descriptor it is given.
    const int fd = ryn::platform::openOwnFile(path, ryn::platform::OwnFileMode::ReadOnly, &error);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        QLOG_ERROR() << "Cannot open" << qPrintable(path) << "for reading:" << qPrintable(error);
        return false;
    }
    const qint64 size = file.size();
    // For example, a 250,000-byte log is read from offset 150,000, and a log of at most 100,000
    // bytes is read from the start. When seeking fails, only an error is logged and the read takes
    // the first bytes instead.
    if (size > kLogTailBytes && !file.seek(size - kLogTailBytes)) {
        QLOG_ERROR() << "Error seeking to reduce data read";
    }
    *text = QString::fromUtf8(file.read(kLogTailBytes));
    return true;
}

QJsonObject application(const StatusSnapshot& s)
{
    QJsonObject app;
    // The version and the configuration entry need the reader record, while the computer part is
    // always written.
    if (s.reader) {
        app[QStringLiteral("Version")] = s.buildText;
        app[QStringLiteral("ConfigurationEntry")] = configurationEntry(*s.reader);
    }
    app[QStringLiteral("Computer")] = computer(s.computer);
    QString log;
    // A missing or unreadable log leaves "ApplicationLog" out and does not stop the report.
    if (!s.logFilePath.isEmpty() && readLogTail(s.logFilePath, &log))
        app[QStringLiteral("ApplicationLog")] = log;
    return app;
}

} // namespace

QString formatDate(const QDateTime& value)
{
    const QDate d = value.date();
    // Zero-padded to fixed widths; for example, month 3 gives "03" and year 987 gives "0987".
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString formatTime(const QDateTime& value)
{
    const QTime t = value.time();
    return QStringLiteral("%1:%2:%3")
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QByteArray statusReportJson(const StatusSnapshot& s, int status, const QDateTime& nowUtc)
{
    QJsonObject st;
    st[QStringLiteral("Type")] = QStringLiteral("FirmwareUpgrade");
    // Only status 1 counts as success, and any other value is reported as failure. On success the
    // cause texts come from a fresh snapshot, so causes left in s never appear, and Events is
    // written only on failure.
    if (status == 1) {
        st[QStringLiteral("Status")] = QStringLiteral("Success");
        st[QStringLiteral("SwCause")] = kNoCauses.swCauseText;
        st[QStringLiteral("FwCause")] = fwCauseField(kNoCauses.fwCause, kNoCauses.fwCauseText);
    } else {
        st[QStringLiteral("Events")] = s.events;
        st[QStringLiteral("Status")] = QStringLiteral("Failure");
        st[QStringLiteral("SwCause")] = s.swCauseText;
        st[QStringLiteral("FwCause")] = fwCauseField(s.fwCause, s.fwCauseText);
    }
    if (!s.possibleIssue.isEmpty())
        st[QStringLiteral("PossibleIssue")] = s.possibleIssue;
    // The report's own time is the caller's nowUtc, while the process start and end times come
    // from the snapshot as stored.
    st[QStringLiteral("DateTime")] = dateTimeText(nowUtc);
    st[QStringLiteral("ProcessStartDateTime")] = dateTimeText(s.startTime);
    st[QStringLiteral("ProcessEndDateTime")] = dateTimeText(s.endTime);
    if (s.reader)
        st[QStringLiteral("Product")] = product(s, *s.reader);
    st[QStringLiteral("Application")] = application(s);

    QJsonObject root;
    root[QStringLiteral("Status")] = st;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool writeStatusReport(const QString& path, const QByteArray& json, QString* error)
{
    QString reason;
    // saveWholeFile supplies the reason, which is always logged and is also handed back when asked
    // for.
    if (!ryn::saveWholeFile(path, json, &reason)) {
        QLOG_ERROR() << "Cannot write" << qPrintable(path) << ":" << qPrintable(reason);
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

QString saveStatusReport(const QByteArray& json, StatusPathFailure* failure)
{
    // A folder failure has already filled *failure inside getStatusFilePath, so only a write
    // failure is filled in below.
    const QString path = getStatusFilePath(failure);
    if (path.isEmpty()) {
        QLOG_ERROR() << "No folder for the status report; none written";
        return QString();
    }
    QString reason;
    if (!writeStatusReport(path, json, &reason)) {
        if (failure)
            *failure = {path, reason};
        return QString();
    }
    // Returns the path written; an empty result means no report was saved.
    return path;
}

QString buildStatusReport(const StatusSnapshot& snapshot, int status)
{
    // Timestamps the report with the current UTC time. No failure pointer is passed, so failures
    // are only logged, and the result is the saved path or empty.
    return saveStatusReport(statusReportJson(snapshot, status, QDateTime::currentDateTimeUtc()));
}
