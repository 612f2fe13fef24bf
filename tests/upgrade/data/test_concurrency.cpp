// The matrix and the file caches are shared by the manager's threads.

#include "TestEnv.h"

#include "ImageBuilder.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeMatrix.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <array>
#include <thread>
#include <vector>

using namespace ryn::imagebuild;

using ryn::test::writeFile;

// Four threads share one matrix and one UpgradeFiles. Each thread that both finds a row and loads
// its files stores the image and bootloader pointers it got. The test then expects every pointer
// to equal thread 0's, so all threads must end up with the same cached object.
TEST(UpgradeDataThreads, ConcurrentLookupsAndLoadsShareOneCopyOfEachFile)
{
    const QString dir = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/threads/");
    QDir().mkpath(dir);
    QByteArray image;
    QByteArray boot;
    QString error;
    ASSERT_TRUE(buildFirmware(FirmwareOptions(), &image, &error));
    ASSERT_TRUE(buildBootloader(BootloaderOptions(), &boot, &error));
    writeFile(dir + "fw.bin", image);
    writeFile(dir + "fw.sh1", digestFile(image));
    writeFile(dir + "boot.bin", boot);
    writeFile(dir + "boot.sh1", digestFile(boot));
    writeFile(dir + "cfg.b64", scriptFile(defaultScriptLines()));
    // Columns after the source version: destination, image, script, image digest, bootloader,
    // bootloader digest, mandatory flag, languages and markets. The leading space keeps the row
    // apart from the version placed before it.
    const QString row = QStringLiteral(" 2.4.8 %1fw.bin %1cfg.b64 %1fw.sh1 %1boot.bin %1boot.sh1 N 16,17,18 1,0,1,0\n").arg(dir);
    // The two upgrade rows name the same files, so both rows must resolve to one cache entry. The
    // 2.4.8 row marks the destination as up to date.
    const UpgradeMatrix matrix(QStringLiteral("2.1.2") + row + QStringLiteral("2.2.9") + row
                               + QStringLiteral("2.4.8 uptodate - - - - - - - -\n"));
    UpgradeFiles files;

    constexpr int kThreads = 4;
    // Value-initialised to null, so a thread whose lookup or load fails leaves its slot null and
    // the ASSERT_NE below catches it.
    std::array<const QByteArray*, kThreads> images{};
    std::array<const QByteArray*, kThreads> bootloaders{};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            DeviceUpgradeInfo record(i);
            // Odd threads look up 2.1.2 and even threads look up 2.2.9, so both rows are hit at
            // the same time.
            if (matrix.checkForUpgrade(record, i % 2 ? QStringLiteral("2.1.2") : QStringLiteral("2.2.9"), true)
                && files.loadFiles(&record)) {
                images[size_t(i)] = record.image;
                bootloaders[size_t(i)] = record.bootloader;
            }
        });
    }
    // Every thread writes only its own slot, and joining all threads before reading the arrays
    // orders those writes before the checks.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(images[size_t(i)], nullptr) << i;
        // Pointer equality, not content equality: each thread must get the one shared copy.
        EXPECT_EQ(images[size_t(i)], images[0]) << i;
        EXPECT_EQ(bootloaders[size_t(i)], bootloaders[0]) << i;
    }
    // The shared copy also holds exactly the bytes that were written to fw.bin.
    EXPECT_EQ(*images[0], image);
}
