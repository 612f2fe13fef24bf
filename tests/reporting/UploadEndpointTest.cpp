/*
 * Tests AzureUploadFileToEndpoint against a local HTTPS server process. Each test writes a body to
 * a file and calls upload. QSignalSpy records the uploadFinished and progress signals, and the
 * test then checks what the server recorded. The fixture points RYN_EXTRA_CA_FILE at the test CA
 * for every test, so the server's certificate is trusted. Some parameterised cases drop that file
 * or use a certificate for another host to force a failure. Every upload is expected to end in one
 * uploadFinished outcome, compared with the result of oneOutcome.
 */
#include "AzureUploadFileToEndpoint.h"
#include "HttpsServer.h"
#include "ReportFixtures.h"
#include "base/TimeScale.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Time-outs run at half their length (unless the caller chose a scale): the
// secure connection to the server process has 2.5 s, an answer 5 s.
const int kScaleSet = ::setenv("RYN_TIME_SCALE", "0.5", 0);

// Path and header values sent with every upload; the tests check that the server received them
// unchanged.
const QString kPath = QStringLiteral("/VRT-1/Logging/production");
const QString kKey = QStringLiteral("b25d8e1f0c4a97d3a6e2f18c5b09d74e");
const QString kEnv = QStringLiteral("VRT-1-Prod");

// A JSON-like body large enough to be sent in several pieces, with non-ASCII bytes.
QByteArray sampleBody(int size)
{
    // The UTF-8 source puts multi-byte characters in the body, so a byte-for-byte comparison also
    // catches any re-encoding.
    QByteArray body = "{\"Status\": \"Grüße\", \"Log\": \"";
    // Stops once two bytes short of size, so the closing "\"}" brings the total to at least size.
    // It may exceed size by less than one chunk: for 300000 the result is slightly over 300000
    // bytes.
    while (body.size() < size - 2)
        body += "line \xE2\x9C\x93 of the log\\n";
    return body + "\"}";
}

class UploadEndpoint : public ::testing::Test
{
protected:
    // Set anew for every test and removed in TearDown, so a case that unsets it cannot affect the
    // next one.
    void SetUp() override { qputenv("RYN_EXTRA_CA_FILE", QFile::encodeName(testCertificates().caFile)); }
    void TearDown() override { qunsetenv("RYN_EXTRA_CA_FILE"); }
};

} // namespace

TEST_F(UploadEndpoint, PostsTheFileWithBothHeaders)
{
    HttpsServer server(QStringLiteral("200"));
    ASSERT_TRUE(server.started());
    // Large enough to go out in many pieces, so several progress signals are expected before the
    // end.
    const QByteArray body = sampleBody(300000);
    const QString file = writeTestFile(QStringLiteral("status.json"), body);

    AzureUploadFileToEndpoint uploader;
    QSignalSpy finished(&uploader, &AzureUploadFileToEndpoint::uploadFinished);
    QSignalSpy progress(&uploader, &AzureUploadFileToEndpoint::progress);
    uploader.upload(server.url(kPath), kKey, kEnv, file);

    EXPECT_EQ(oneOutcome(finished, 30000), true);
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const RecordedRequest& r = requests.first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Ocp-Apim-Subscription-Key"), kKey);
    EXPECT_EQ(r.header("Env"), kEnv);
    // Compared with == and reported by size, so a failure does not print hundreds of kilobytes.
    EXPECT_TRUE(r.body == body) << "body differs from the file: " << r.body.size() << " bytes received";
    // The highest value is taken, not the last, so the order of progress signals is not checked;
    // only reaching 100 is.
    int highest = -1;
    for (const QList<QVariant>& p : progress)
        highest = std::max(highest, p.at(0).toInt());
    EXPECT_EQ(highest, 100);
}

// One row of the outcome table: the server mode and certificate, whether the test CA is trusted,
// the expected result, and whether the server should record a request.
struct OutcomeCase {
    const char* name;
    const char* mode;                       // server mode; nullptr: nothing listens
    HttpsServer::Cert cert;
    bool trustTestCa;
    bool succeeds;
    bool requestArrives;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class UploadOutcome : public UploadEndpoint, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(UploadOutcome, ExactlyOneOutcome)
{
    const OutcomeCase& c = GetParam();
    // Only the untrusted-certificate case removes the CA file; TearDown removes it in every case
    // anyway.
    if (!c.trustTestCa)
        qunsetenv("RYN_EXTRA_CA_FILE");
    // Left empty for the connection-refused case, where the URL uses the port from closedPort().
    std::optional<HttpsServer> server;
    if (c.mode) {
        server.emplace(QString::fromLatin1(c.mode), c.cert);
        ASSERT_TRUE(server->started());
    }
    const QString url = server ? server->url(kPath) : QStringLiteral("https://127.0.0.1:%1%2").arg(closedPort()).arg(kPath);
    const QByteArray body = sampleBody(20000);

    AzureUploadFileToEndpoint uploader;
    QSignalSpy finished(&uploader, &AzureUploadFileToEndpoint::uploadFinished);
    // Started just before upload, so the hang case can check that the outcome took at least the
    // answer time-out.
    QElapsedTimer clock;
    clock.start();
    uploader.upload(url, kKey, kEnv, writeTestFile(QStringLiteral("body.json"), body));

    EXPECT_EQ(oneOutcome(finished, 30000), c.succeeds);
    // Without a server there are no recorded requests to inspect.
    if (!server)
        return;
    const QList<RecordedRequest> requests = server->requests();
    // A request arrives only when the secure connection succeeds. The 302 case counts as success
    // with exactly one recorded request, which means the redirect is not followed.
    ASSERT_EQ(requests.size(), c.requestArrives ? 1 : 0);
    if (c.requestArrives) {
        EXPECT_EQ(requests.first().body.size(), body.size());
    }
    // With the scale of 0.5 set above, this is the 5 s answer time-out from the opening note, less
    // 50 ms of slack.
    if (QLatin1String(c.mode) == QLatin1String("hang")) { // every byte sent, no answer: the time-out decides
        EXPECT_GE(clock.elapsed(), ryn::scaledMs(10000) - 50);
    }
}

// The last argument names each generated test after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Answers, UploadOutcome,
    ::testing::Values(
        OutcomeCase{"Redirect", "302", HttpsServer::Cert::Good, true, true, true},
        OutcomeCase{"NotFound", "404", HttpsServer::Cert::Good, true, false, true},
        OutcomeCase{"ServerError", "500", HttpsServer::Cert::Good, true, false, true},
        OutcomeCase{"NeverAnswers", "hang", HttpsServer::Cert::Good, true, false, true},
        OutcomeCase{"NoTlsHandshake", "notls", HttpsServer::Cert::Good, true, false, false},
        OutcomeCase{"UntrustedCertificate", "200", HttpsServer::Cert::Good, false, false, false},
        OutcomeCase{"CertificateForAnotherHost", "200", HttpsServer::Cert::WrongHost, true, false, false},
        OutcomeCase{"ConnectionRefused", nullptr, HttpsServer::Cert::Good, true, false, false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(UploadEndpoint, UnreadableFileFailsBeforeUploadReturns)
{
    HttpsServer server(QStringLiteral("200"));
    ASSERT_TRUE(server.started());
    AzureUploadFileToEndpoint uploader;
    QSignalSpy finished(&uploader, &AzureUploadFileToEndpoint::uploadFinished);
    uploader.upload(server.url(kPath), kKey, kEnv, QStringLiteral("/nonexistent/status.json"));
    // Checked without waiting: the failure must already be signalled before upload returns.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // Checks again through oneOutcome that the single outcome stays false.
    EXPECT_EQ(oneOutcome(finished, 30000), false);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The second upload replaces a running one: the first reports failure once, its body
// stays alive until its request is gone, and the second goes through.
TEST_F(UploadEndpoint, SecondUploadAbortsTheRunningOne)
{
    // The hanging server keeps the first upload running, so the second upload finds it still in
    // progress.
    HttpsServer silent(QStringLiteral("hang"));
    HttpsServer good(QStringLiteral("200"));
    ASSERT_TRUE(silent.started() && good.started());
    AzureUploadFileToEndpoint uploader;
    QSignalSpy finished(&uploader, &AzureUploadFileToEndpoint::uploadFinished);
    QSignalSpy progress(&uploader, &AzureUploadFileToEndpoint::progress);

    uploader.upload(silent.url(kPath), kKey, kEnv, writeTestFile(QStringLiteral("first.json"), sampleBody(400000)));
    // Waiting for the first progress signal ensures the first request is being sent before it is
    // replaced.
    ASSERT_TRUE(progress.wait(30000));
    ASSERT_TRUE(finished.isEmpty());
    const QByteArray second = sampleBody(5000);
    uploader.upload(good.url(kPath), kKey, kEnv, writeTestFile(QStringLiteral("second.json"), second));

    // The abort of the first upload is signalled inside the second upload call, before any
    // waiting.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    // No third signal may follow within 300 ms.
    EXPECT_FALSE(finished.wait(300));
    // Only the second upload reaches the good server, and its body arrives intact.
    ASSERT_EQ(good.requests().size(), 1);
    EXPECT_TRUE(good.requests().first().body == second);
}
