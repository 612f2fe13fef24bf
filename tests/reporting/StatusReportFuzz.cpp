// Section data as the reader and the image deliver it, turned into the report.
#include "StatusReport.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first four bytes choose the section count, the names length in 4-byte units, the header
    // length and the number of records.
    if (size < 4)
        return 0;
    StatusSnapshot s;
    s.reader = StatusReaderRecord();
    s.logFilePath = QStringLiteral("/nonexistent/ryn-fuzz.log");
    StatusFlashSections& sec = s.sections;
    // A count from 0 to 7 is allowed to disagree with the names and records actually supplied.
    sec.count = int(data[0] % 8);
    const size_t namesSize = size_t(data[1]) * 4;
    const size_t headerSize = size_t(data[2]);
    const size_t records = data[3] % 8;
    data += 4;
    size -= 4;
    // take clips each request to the bytes left, so fields can come out shorter than asked for.
    auto take = [&](size_t n) {
        n = std::min(n, size);
        QByteArray bytes(reinterpret_cast<const char*>(data), int(n));
        data += n;
        size -= n;
        return bytes;
    };
    sec.names = take(namesSize);
    sec.uiDataHeader = take(headerSize);
    for (size_t i = 0; i < records && size >= 12; ++i) {
        const QByteArray r = take(12);
        const auto* p = reinterpret_cast<const uchar*>(r.constData());
        sec.imageSections.push_back({qFromLittleEndian<quint32>(p), qFromLittleEndian<quint32>(p + 4),
                                     qFromLittleEndian<quint32>(p + 8)});
        // The reader CRCs copy the image CRCs, one per record.
        sec.readerCrcs.push_back(qFromLittleEndian<quint32>(p + 4));
    }
    // The status count−2 ranges from −2 to 5, which covers success (1) and the failure values. The
    // invalid QDateTime also exercises the unset-time form.
    statusReportJson(s, int(sec.count) - 2, QDateTime());
    return 0;
}
