#pragma once

// The values the status report describes, copied from the upgrade manager, its
// reader record and the transport after an attempt has ended. The manager side fills
// one of these; the report code never reads the manager itself.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// Write statistics of one flash section (the transport's stTransfer_info).
struct StatusTransferInfo {
    quint32 chunkCount = 0; // write requests sent for the section
    qint64 totalMs = 0;     // first write request to the end of the section's write
    qint64 longestMs = 0;   // longest time between two successive write replies
};

// One of the image's section records: location, CRC and size.
struct StatusImageSection {
    quint32 location = 0;
    quint32 crc = 0;
    quint32 size = 0;
};

// The reader record the report describes: the target, else the previous target.
struct StatusReaderRecord {
    QString serialNumber;
    QString regExp;      // source pattern of the matched matrix row
    QString destination; // firmware version the row installs, or "uptodate"
    QString scriptName;
    QString scriptText;
    QString imageName;
};

// What the transport kept of the last new-style firmware update. Every block is
// empty when the transport does not hold it.
struct StatusFlashSections {
    int count = 0;                                  // 3 after a new-style update, else 0
    QByteArray names;                               // 128-byte zero-padded name records
    std::vector<quint32> readerCrcs;                // CRCs the reader calculated, per section
    std::vector<StatusImageSection> imageSections;  // the image's section records
    QByteArray uiDataHeader;                        // copy of the reader's 116-byte UI data header
    std::array<StatusTransferInfo, 4> transfer{};   // 0 font, 1 bitmap, 2 strings, 3 header
};

// The computer the attempt ran on (the application core's system queries).
struct StatusComputer {
    QString osName;
    bool is32Bit = false;
    std::optional<std::array<unsigned, 3>> osVersion; // empty when the query failed
    QString cpuArchitecture;                          // QSysInfo::currentCpuArchitecture()
};

struct StatusSnapshot {
    // The causes of a failed attempt with their texts, as the upgrade manager
    // names them (its cause tables are the only ones).
    int swCause = 0;
    int fwCause = 0;
    QString swCauseText = QStringLiteral("SW_NO_ERROR: No error");
    QString fwCauseText = QStringLiteral("No error");
    QString events;
    QString possibleIssue;
    QDateTime startTime; // UTC; invalid when never set
    QDateTime endTime;   // UTC; invalid when never set
    QString oldVersion;
    QString newVersion;
    int startUom = 0;
    QString startMarket;
    QString startLanguage;
    std::optional<StatusReaderRecord> reader;
    StatusFlashSections sections;
    StatusComputer computer;
    QString buildText;   // the application's build text
    QString logFilePath; // the log file the logger writes; empty when it writes none
};
