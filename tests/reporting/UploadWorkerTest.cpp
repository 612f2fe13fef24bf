#include "HttpsServer.h"
#include "ReportFixtures.h"
#include "StatusPaths.h"
#include "TestEnv.h"
#include "UploadLoggingInfo.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using ryn::test::readFile;

// Waits run at a fifth of their length (unless the caller chose a scale).
const int kScaleSet = ::setenv("RYN_TIME_SCALE", "0.2", 0);

QString root() { return QString::fromStdString(ryn::test::testRoot()); }

QString statusOfBody(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value("Status").toObject().value("Status").toString();
}

class UploadWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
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
        QList<QPair<bool, int>> results;
        QObject page;
        QThread* sourceThread = nullptr; // the manager is read on the page's thread only
        QPointer<QThread> thread = UploadLoggingInfo::start(
            outcome,
            [&] {
                sourceThread = QThread::currentThread();
                return upgradedSnapshot();
            },
            &page, [&](bool ok, int code) { results.append({ok, code}); });
        EXPECT_EQ(sourceThread, page.thread());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !results.isEmpty(); }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 30000)) << "thread outlived its upload";
        QTest::qWait(100); // a second result would arrive here
        EXPECT_EQ(results.size(), 1);
        return results.value(0, {false, -1});
    }

    HttpsServer m_server{QStringLiteral("200")};
    QByteArray m_home;
};

} // namespace

// Two attempts in one run: each posts the report it wrote and keeps its own outcome.
TEST_F(UploadWorker, EachAttemptPostsItsOwnReportOnce)
{
    EXPECT_EQ(runAttempt(1), qMakePair(true, 1));
    const QByteArray first = readFile(getStatusFilePath());
    EXPECT_EQ(runAttempt(7), qMakePair(true, 7));
    const QByteArray second = readFile(getStatusFilePath());

    const QList<RecordedRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/VRT-1/Logging/production");
    EXPECT_EQ(requests[0].header("Env"), "VRT-1-Prod");
    EXPECT_EQ(requests[0].header("Ocp-Apim-Subscription-Key"), "b25d8e1f0c4a97d3a6e2f18c5b09d74e");
    EXPECT_TRUE(requests[0].body == first);
    EXPECT_TRUE(requests[1].body == second);
    EXPECT_EQ(statusOfBody(first), "Success");
    EXPECT_EQ(statusOfBody(second), "Failure");
}

TEST_F(UploadWorker, NoDocumentsFolderFailsWithoutNetwork)
{
    QFile blocker(root() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    qputenv("HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/home")));
    EXPECT_EQ(runAttempt(3), qMakePair(false, 3));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// An earlier report must not be posted as this attempt's when this one cannot be written.
TEST_F(UploadWorker, UnwrittenReportIsNotPosted)
{
    const QString path = getStatusFilePath();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file would go
    EXPECT_EQ(runAttempt(0), qMakePair(false, 0));
    EXPECT_TRUE(m_server.requests().isEmpty());
    QDir(path).removeRecursively();
}

TEST_F(UploadWorker, ASecondOutcomeForTheSameAttemptIsIgnored)
{
    UploadLoggingInfo worker(1, [] { return upgradedSnapshot(); });
    QSignalSpy completed(&worker, &UploadLoggingInfo::uploadCompleted);
    worker.slotSendStatus(4);
    worker.slotSendStatus(1);
    ASSERT_TRUE(!completed.isEmpty() || completed.wait(30000));
    EXPECT_FALSE(completed.wait(300));
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed.at(0).at(1).toInt(), 4);
    EXPECT_EQ(m_server.requests().size(), 1);
}
