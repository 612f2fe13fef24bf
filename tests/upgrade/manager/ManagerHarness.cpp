/*
 * Builds the on-disk fixtures for the manager tests and records what the manager signals.
 * writeMatrix gives each call its own numbered folder under the test root. For each row it builds
 * a bootloader, plus a firmware image unless the row brings one, for the row's destination
 * version. It writes them with their digests and a base64 script, then returns CRLF-terminated
 * matrix text that names those files. standardMatrix passes four fixed rows through it.
 * SignalRecorder appends each signal's arguments to vectors in arrival order, and its wait methods
 * run the event loop until a vector reaches a count.
 */
#include "ManagerHarness.h"

#include "ImageBuilder.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace mgrtest {

namespace {

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // False when the file cannot be opened or fewer than data.size() bytes were written; the
    // callers below go on either way.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

void useShortTimeScale(const char* scale)
{
    // Overwrites any value already set, so only code that reads the variable afterwards sees the
    // scale.
    qputenv("RYN_TIME_SCALE", scale);
}

QString writeMatrix(const std::vector<MatrixRow>& rows)
{
    using namespace ryn::imagebuild;
    static int matrices = 0; // a folder per matrix: tests of one process do not share files
    // The counter is per process: the first call writes under <root>/upgradefiles1, the second
    // under <root>/upgradefiles2, and so on.
    const QString dir = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/upgradefiles%1").arg(++matrices);
    QDir().mkpath(dir);
    QString text = QStringLiteral("#\r\n# Test matrix\r\n#\r\n");
    int n = 0;
    for (const MatrixRow& row : rows) {
        // Up-to-date rows get eight dashes in the file columns, write no files and leave n
        // unchanged. With standardMatrix the three file rows are therefore row0_, row1_ and row2_.
        if (row.destination == QLatin1String("uptodate")) {
            text += row.source + QStringLiteral(" uptodate - - - - - - - -\r\n");
            continue;
        }
        const QString base = dir + QStringLiteral("/row%1_").arg(n++);
        FirmwareOptions fw;
        fw.version = row.destination;
        QByteArray image = row.image, boot;
        QString error;
        // A row's own image is written as given, and its digest is computed from those same bytes.
        if (image.isEmpty())
            buildFirmware(fw, &image, &error);
        BootloaderOptions bo;
        bo.version = row.destination;
        buildBootloader(bo, &boot, &error);
        // With missingImage, fw.bin is absent but the matrix still names it and fw.sh1 still holds
        // its digest.
        if (!row.missingImage)
            writeFile(base + "fw.bin", image);
        writeFile(base + "fw.sh1", digestFile(image));
        writeFile(base + "boot.bin", boot);
        writeFile(base + "boot.sh1", digestFile(boot));
        writeFile(base + "config.b64", scriptFile(row.script.isEmpty() ? defaultScriptLines() : row.script));
        // Without a bootloader the column reads "none", yet boot.bin and boot.sh1 are still
        // written.
        const QString bootName = row.bootloader ? base + "boot.bin" : QStringLiteral("none");
        // Ten columns: source, destination, image, script, image digest, bootloader, bootloader
        // digest, mandatory, languages, markets. This matches the ten fields of an up-to-date
        // line.
        text += QStringList{row.source, row.destination, base + "fw.bin", base + "config.b64", base + "fw.sh1",
                            bootName, base + "boot.sh1", row.mandatory, row.languages, row.markets}
                    .join(QLatin1Char(' ')) +
                QStringLiteral("\r\n");
    }
    return text;
}

QString standardMatrix()
{
    return writeMatrix({{QStringLiteral("2.1.2"), QStringLiteral("2.4.8")},
                        {QStringLiteral("2.2.9"), QStringLiteral("2.4.8")},
                        {QStringLiteral("2.2.13"), QStringLiteral("2.4.8")},
                        {QStringLiteral("2.4.8"), QStringLiteral("uptodate")}});
}

SignalRecorder::SignalRecorder(FwUpdateMgr* manager)
{
    // Each connection uses `this` as its context, so it ends when the recorder is destroyed.
    connect(manager, &FwUpdateMgr::upgradeFinished, this, [this](int r) { finished.push_back(r); });
    connect(manager, &FwUpdateMgr::deviceAttached, this, [this](int id) { attached.push_back(id); });
    connect(manager, &FwUpdateMgr::deviceDetached, this, [this](int id) { detached.push_back(id); });
    connect(manager, &FwUpdateMgr::deviceProgress, this,
            [this](int value, int status) { progress.emplace_back(value, status); });
    connect(manager, &FwUpdateMgr::commandResponse, this,
            [this](int status, const QByteArray& text) {
                responses.push_back(text);
                responseStatus.push_back(status);
            });
}

bool SignalRecorder::waitFinished(size_t count, int timeoutMs)
{
    // The count is a total since construction, not new arrivals, so a caller waiting for one more
    // passes size()+1, as plugReader does. Returns true as soon as the vector is long enough.
    return QTest::qWaitFor([&] { return finished.size() >= count; }, timeoutMs);
}

bool SignalRecorder::waitAttached(size_t count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return attached.size() >= count; }, timeoutMs);
}

} // namespace mgrtest
