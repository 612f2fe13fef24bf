/*
 * Tests UploadLoggingInfo, which takes a snapshot, writes a status report to the status file and
 * posts it to the logging URL. The fixture's HTTPS server answers 200. SetUp points
 * RYN_LOGGING_URL and RYN_EXTRA_CA_FILE at that server and saves HOME, so a case that moves HOME
 * gets it back. runAttempt drives UploadLoggingInfo::start the way a page does. It requires
 * exactly one callback result and requires the worker thread to be gone afterwards.
 */
#include "FileSizeLimit.h"
#include "HttpsServer.h"
#include "LogCapture.h"
#include "ReportFixtures.h"
#include "StatusPaths.h"
#include "TestEnv.h"
#include "UploadLoggingInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using ryn::test::LogCapture;
using ryn::test::readFile;

// Waits run at half their length (unless the caller chose a scale): the secure
// connection to the server process has 2.5 s, its answer 5 s.
const int kScaleSet = ::setenv("RYN_TIME_SCALE", "0.5", 0);

// Folder for files that the tests create, such as the blocker file.
QString root() { return QString::fromStdString(ryn::test::testRoot()); }

// Reads body.Status.Status. Missing keys or invalid JSON give an empty string:
// {"Status":{"Status":"Success"}} gives "Success", and "{}" gives "".
QString statusOfBody(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value("Status").toObject().value("Status").toString();
}

class UploadWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Restored in TearDown, because the no-documents-folder case rewrites HOME.
        m_home = qgetenv("HOME");
        // m_server is started by its member initializer, before SetUp runs.
        ASSERT_TRUE(m_server.started());
        qputenv("RYN_LOGGING_URL", m_server.url().toUtf8());
        qputenv("RYN_EXTRA_CA_FILE", QFile::encodeName(testCertificates().caFile));
    }
    void TearDown() override
    {
        qputenv("HOME", m_home);
        qunsetenv("RYN_LOGGING_URL");
        qunsetenv("RYN_EXTRA_CA_FILE");
    }

    // Runs one attempt as a page does and waits for its one result.
    QPair<bool, int> runAttempt(int outcome)
    {
        // Filled by the completion callback; more than one entry would mean a duplicate result.
        QList<QPair<bool, int>> results;
        // The page's thread is the test thread; the callback and the snapshot source are expected
        // to run there.
        QObject page;
        QThread* sourceThread = nullptr; // the manager is read on the page's thread only
        // A QPointer, so it turns null once the worker thread object is deleted.
        QPointer<QThread> thread = UploadLoggingInfo::start(
            outcome,
            [&] {
                sourceThread = QThread::currentThread();
                return upgradedSnapshot();
            },
            &page, [&](bool ok, int code) { results.append({ok, code}); });
        // Checked right after start returns, so the source must already have run synchronously on
        // the page's thread.
        EXPECT_EQ(sourceThread, page.thread());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !results.isEmpty(); }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 30000)) << "thread outlived its upload";
        QTest::qWait(100); // a second result would arrive here
        EXPECT_EQ(results.size(), 1);
        // A missing result yields (false, -1), which fails the caller's comparison.
        return results.value(0, {false, -1});
    }

    HttpsServer m_server{QStringLiteral("200")};
    QByteArray m_home;
};

} // namespace

// Two attempts in one run: each posts the report it wrote and keeps its own outcome.
TEST_F(UploadWorker, EachAttemptPostsItsOwnReportOnce)
{
    // Outcome 1 is echoed back as the code and recorded as "Success"; outcome 7, further down, is
    // recorded as "Failure".
    EXPECT_EQ(runAttempt(1), qMakePair(true, 1));
    const QByteArray first = readFile(getStatusFilePath());
    EXPECT_EQ(runAttempt(7), qMakePair(true, 7));
    const QByteArray second = readFile(getStatusFilePath());

    const QList<RecordedRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/VRT-1/Logging/production");
    EXPECT_EQ(requests[0].header("Env"), "VRT-1-Prod");
    EXPECT_EQ(requests[0].header("Ocp-Apim-Subscription-Key"), "b25d8e1f0c4a97d3a6e2f18c5b09d74e");
    // Each posted body equals the file saved by the same attempt, so nothing is reposted from an
    // older report.
    EXPECT_TRUE(requests[0].body == first);
    EXPECT_TRUE(requests[1].body == second);
    EXPECT_EQ(statusOfBody(first), "Success");
    EXPECT_EQ(statusOfBody(second), "Failure");
}

// A report that cannot be saved is posted all the same, from memory, with the reason
// at ERROR; an earlier report on the disk is neither posted nor changed.
TEST_F(UploadWorker, UnsavedReportIsPostedFromMemory)
{
    const QString path = getStatusFilePath();
    const QByteArray earlier = "{\"earlier\": \"report\"}\n";
    struct Case {
        const char* name;
        const char* reason; // the ERROR line that says why
        std::function<QPair<bool, int>()> attempt;
    };
    const Case cases[] = {
        {"full disk", "Cannot write ",
         [&] {
             // Writes past the earlier report's length fail, so the existing file stays as it is
             // while the larger new report cannot be written.
             ryn::test::FileSizeLimit full(earlier.size());
             return runAttempt(2);
         }},
        {"folder in the file's place", "Cannot write ",
         [&] {
             // A directory with the file's name makes opening the status path for writing fail.
             QFile::remove(path);
             EXPECT_TRUE(QDir().mkpath(path));
             const QPair<bool, int> result = runAttempt(2);
             QDir(path).removeRecursively();
             return result;
         }},
        {"no documents folder", "Cannot create folder",
         [&] {
             // HOME is placed under a regular file, so no folder can be created beneath it.
             QFile blocker(root() + QStringLiteral("/blocker"));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             qputenv("HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/home")));
             const QPair<bool, int> result = runAttempt(2);
             // HOME is restored before returning, so later cases and TearDown see the real one.
             qputenv("HOME", m_home);
             return result;
         }},
    };
    int posted = 0;
    for (const Case& c : cases) {
        // Every case starts with the earlier report on disk, so the test can check that it is
        // neither posted nor changed.
        QFile::remove(path);
        ryn::test::writeFile(path, earlier);
        LogCapture log(QsLogging::ErrorLevel);
        EXPECT_EQ(c.attempt(), qMakePair(true, 2)) << c.name;
        const QList<RecordedRequest> requests = m_server.requests();
        // The server keeps every request it received, so the expected count grows by one per case.
        ASSERT_EQ(requests.size(), ++posted) << c.name;
        EXPECT_EQ(statusOfBody(requests.last().body), "Failure") << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QLatin1String(c.reason))) << c.name << qPrintable(log.text());
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR"), QStringLiteral("Status report not saved")))
            << c.name << qPrintable(log.text());
        // The folder case removes the path, so the content check applies only where a file
        // remains.
        if (QFileInfo(path).isFile()) {
            EXPECT_EQ(readFile(path), earlier) << c.name;
        }
    }
}

TEST_F(UploadWorker, ASecondOutcomeForTheSameAttemptIsIgnored)
{
    // The worker is built directly with outcome 1, but the first slotSendStatus call decides the
    // code.
    UploadLoggingInfo worker(1, [] { return upgradedSnapshot(); });
    QSignalSpy completed(&worker, &UploadLoggingInfo::uploadCompleted);
    worker.slotSendStatus(4);
    worker.slotSendStatus(1);
    // The signal may have been emitted synchronously already, so a wait is needed only when the
    // spy is still empty.
    ASSERT_TRUE(!completed.isEmpty() || completed.wait(30000));
    EXPECT_FALSE(completed.wait(300));
    ASSERT_EQ(completed.count(), 1);
    // Code 4 from the first call wins; the later call with 1 neither changes it nor posts again.
    EXPECT_EQ(completed.at(0).at(1).toInt(), 4);
    EXPECT_EQ(m_server.requests().size(), 1);
}
