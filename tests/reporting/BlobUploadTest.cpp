/*
 * Tests the blob uploader in three layers: the pure functions that build the Shared Key string,
 * the signature, the request date and the URL; the request as seen on the wire by a recording
 * HTTPS server or by a TCP server that never answers; and full uploads to a fresh Azurite
 * emulator, read back without credentials. The uploader is pointed at each server through
 * RYN_BLOB_URL and made to trust the test CA through RYN_EXTRA_CA_FILE. Fixtures set both, and
 * TearDown clears them. Outcomes are watched with QSignalSpy on uploadFinished and progress, and
 * QtMessages captures the uploader's Qt log messages to check its diagnostics.
 */
#include "Azurite.h"
#include "AzureUploadFileToBlob.h"
#include "BlobEndpoint.h"
#include "HttpsServer.h"
#include "ReportFixtures.h"
#include "TestEnv.h"
#include "base/TimeScale.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Time-outs run at a fifth of their length (unless the caller chose a scale).
const int kScaleSet = ::setenv("RYN_TIME_SCALE", "0.2", 0);

const QString kAccount = QStringLiteral("acct");
const QString kContainer = QStringLiteral("reports");
// A fixed request date keeps strings to sign and signatures reproducible.
const QString kDate = QStringLiteral("Sat, 05 Dec 2026 07:08:09 GMT");

// Every byte value, repeated to `size` bytes.
QByteArray binaryBody(int size)
{
    QByteArray body(size, '\0');
    // Byte i is 7i + i/256 mod 256; since 7 is odd, each block of 256 bytes holds every value
    // once, and the i/256 term shifts the pattern per block. For i = 300: 2100 + 1 = 2101, & 0xff
    // = 53.
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 256) & 0xff);
    return body;
}

// The Qt messages written while it lives (the uploader's diagnostics); Qt's own
// threads may write too.
class QtMessages
{
public:
    // Installs its handler and keeps the one it replaces, to chain to and later restore; the
    // captured lines are static and shared by every instance.
    QtMessages() { s_previous = qInstallMessageHandler(&QtMessages::handle); }
    ~QtMessages()
    {
        // The handler is restored first, then the captured lines are cleared so the next instance
        // starts empty.
        qInstallMessageHandler(s_previous);
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    bool contains(const QString& line) const { return lines().contains(line); }
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    // Appends under the mutex because Qt's own threads may log too. The lock is released before
    // the message is passed on, so the previous handler still prints it without the lock held.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.append(text);
        }
        if (s_previous)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

// A TCP server on 127.0.0.1 that accepts connections and never says a word.
class SilentServer
{
public:
    // Port 0 lets the system pick a free port; connections are left pending and are never read or
    // answered, so a TLS client waits in its handshake.
    SilentServer() { m_server.listen(QHostAddress::LocalHost, 0); }
    // An https URL, though the server never speaks TLS; the client can only wait.
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(kAccount); }
    QTcpServer& server() { return m_server; }

private:
    QTcpServer m_server;
};

class BlobTest : public ::testing::Test
{
protected:
    // Makes the uploader trust the test CA used by the HTTPS servers below.
    void SetUp() override { qputenv("RYN_EXTRA_CA_FILE", QFile::encodeName(testCertificates().caFile)); }
    void TearDown() override
    {
        // Both variables are cleared so that one test's server address does not leak into the
        // next.
        qunsetenv("RYN_EXTRA_CA_FILE");
        qunsetenv("RYN_BLOB_URL");
    }
};

} // namespace

TEST(BlobRequest, StringToSignOfAFileAndOfAnEmptyOne)
{
    const QString resource = QStringLiteral("/acct/reports/status.json");
    const QString tail = QStringLiteral("x-ms-blob-type:BlockBlob\n"
                                        "x-ms-date:Sat, 05 Dec 2026 07:08:09 GMT\n"
                                        "x-ms-version:2009-09-19\n"
                                        "/acct/reports/status.json");
    // PUT, Content-Encoding, Content-Language, Content-Length, then eight empty fields.
    EXPECT_EQ(AzureUploadFileToBlob::putBlobStringToSign(5, kDate, resource),
              QStringLiteral("PUT\n\n\n5\n\n\n\n\n\n\n\n\n") + tail);
    // An empty body still signs 0 in the Content-Length field; the later API version used by
    // createContainer in Azurite signs an empty field instead.
    EXPECT_EQ(AzureUploadFileToBlob::putBlobStringToSign(0, kDate, resource),
              QStringLiteral("PUT\n\n\n0\n\n\n\n\n\n\n\n\n") + tail);
    // Twelve standard fields, three x-ms header lines and the resource give 16 parts when split on
    // line feeds.
    EXPECT_EQ(AzureUploadFileToBlob::putBlobStringToSign(5, kDate, resource).split('\n').size(), 16);
}

TEST(BlobRequest, SignatureMatchesAnIndependentHmac)
{
    const QString toSign = AzureUploadFileToBlob::putBlobStringToSign(5, kDate, QStringLiteral("/acct/reports/status.json"));
    // printf 'PUT\n\n\n5\n\n\n\n\n\n\n\n\nx-ms-blob-type:BlockBlob\nx-ms-date:Sat, 05 Dec 2026 07:08:09 GMT\nx-ms-version:2009-09-19\n/acct/reports/status.json' |
    //   openssl dgst -sha256 -mac HMAC -macopt hexkey:$(printf %s "$KEY" | base64 -d | od -An -tx1 | tr -d ' \n') -binary | base64
    // with KEY the emulator's development key.
    EXPECT_EQ(AzureUploadFileToBlob::signature(toSign, Azurite::key), "R54TIgrsmCLcuiS5D0v8SGpb8bCxgFig1LQe89qI60I=");
    // Characters outside base64 are skipped when the key is decoded.
    QString noisy = Azurite::key;
    noisy.insert(10, QStringLiteral("*\n "));
    // The inserted asterisk, line feed and space are not base64 characters, so the signature must
    // stay the same.
    EXPECT_EQ(AzureUploadFileToBlob::signature(toSign, noisy), "R54TIgrsmCLcuiS5D0v8SGpb8bCxgFig1LQe89qI60I=");
}

// Also run with LC_ALL set to German and to Arabic (see CMakeLists.txt): that changes
// the system locale, which Qt 5's QDateTime::toString follows.
TEST(BlobRequest, DateIsEnglishUnderAnyLocale)
{
    const QDateTime when(QDate(2026, 12, 5), QTime(7, 8, 9), Qt::UTC);
    const QString pattern = QStringLiteral("ddd, dd MMM yyyy hh:mm:ss");
    const QByteArray forced = qgetenv("LC_ALL");
    if (forced.startsWith("de_") || forced.startsWith("ar_")) {
        // Under a forced German or Arabic locale, the test first confirms that the locale took
        // effect and that plain toString really gives a different date, so a pass cannot come from
        // an ignored locale.
        ASSERT_EQ(QLocale::system().name().left(2), QString::fromLatin1(forced.left(2)));
        EXPECT_NE(when.toString(pattern) + " GMT", kDate); // the trap
    }
    for (const QLocale& locale : {QLocale::system(), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // setDefault changes what QLocale() returns; requestDate must still give the English form
        // under each locale.
        QLocale::setDefault(locale);
        if (locale.language() == QLocale::German || locale.language() == QLocale::Arabic) {
            EXPECT_NE(QLocale().toString(when, pattern) + " GMT", kDate);
        }
        EXPECT_EQ(AzureUploadFileToBlob::requestDate(when), kDate);
    }
    // The C locale is restored as the default so later tests are unaffected.
    QLocale::setDefault(QLocale::c());
}

TEST_F(BlobTest, HostStyleAndPathStyleUrls)
{
    struct Case {
        const char* env; // RYN_BLOB_URL, nullptr: unset
        const char* account;
        const char* blob;
        const char* url;
        const char* resource;
    };
    // Each row shows what RYN_BLOB_URL does. Unset gives the host-style endpoint. An emulator URL
    // keeps its path, so the account appears twice in the resource. Its query is dropped, and the
    // blob's '?' and '#' are encoded. A URL without a path keeps the plain resource. An http URL
    // is ignored, and the default endpoint is used.
    const Case cases[] = {
        {nullptr, "acct", "status.json", "https://acct.blob.core.windows.net/reports/status.json",
         "/acct/reports/status.json"},
        {nullptr, "acct", "2026/status report.json", "https://acct.blob.core.windows.net/reports/2026/status%20report.json",
         "/acct/reports/2026/status%20report.json"},
        {"https://127.0.0.1:10000/devstoreaccount1", "devstoreaccount1", "status.json",
         "https://127.0.0.1:10000/devstoreaccount1/reports/status.json",
         "/devstoreaccount1/devstoreaccount1/reports/status.json"},
        {"https://127.0.0.1:10000/devstoreaccount1/?x=1", "devstoreaccount1", "a?b#c",
         "https://127.0.0.1:10000/devstoreaccount1/reports/a%3Fb%23c",
         "/devstoreaccount1/devstoreaccount1/reports/a%3Fb%23c"},
        {"https://127.0.0.1:10000", "acct", "status.json", "https://127.0.0.1:10000/reports/status.json",
         "/acct/reports/status.json"},
        {"http://127.0.0.1:10000/devstoreaccount1", "acct", "status.json",
         "https://acct.blob.core.windows.net/reports/status.json", "/acct/reports/status.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        if (c.env)
            qputenv("RYN_BLOB_URL", c.env);
        else
            qunsetenv("RYN_BLOB_URL");
        // The resource is computed from the built URL, so its percent-encoding carries into the
        // signature, as the space becoming %20 shows.
        const QUrl url = blobUrl(QString::fromLatin1(c.account), kContainer, QString::fromUtf8(c.blob));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QLatin1String(c.url));
        EXPECT_EQ(AzureUploadFileToBlob::canonicalizedResource(QString::fromLatin1(c.account), url),
                  QLatin1String(c.resource));
    }
}

// What goes on the wire, seen by a recording server standing in for the service's
// host-style origin: the five headers, no Content-Type, the signature over exactly
// these values, and the body.
TEST_F(BlobTest, RequestOnTheWire)
{
    // A recording HTTPS server constructed with 201, the status the uploads here must treat as
    // success.
    HttpsServer server(QStringLiteral("201"));
    ASSERT_TRUE(server.started());
    qputenv("RYN_BLOB_URL", server.url().toUtf8());
    // A five-byte body and an empty one, sent in turn by the same uploader.
    const QList<QByteArray> bodies = {"12345", QByteArray()};
    AzureUploadFileToBlob uploader(nullptr, kAccount, Azurite::key);
    QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
    for (int i = 0; i < bodies.size(); ++i) {
        uploader.upload(writeTestFile(QStringLiteral("body-%1").arg(i), bodies[i]), kContainer,
                        QStringLiteral("file-%1.json").arg(i));
        // Each upload must finish before the next starts; the first signal argument is the success
        // flag.
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(finished.last().at(0).toBool());
    }
    // No late or duplicate signal after both uploads: exactly one per upload.
    EXPECT_FALSE(finished.wait(300));
    EXPECT_EQ(finished.count(), bodies.size());
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), bodies.size());
    // English day and month names with a GMT suffix, whatever the locale.
    const QRegularExpression englishDate(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                                        "\\d\\d:\\d\\d:\\d\\d GMT$"));
    for (int i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordedRequest& r = requests[i];
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.path, QStringLiteral("/reports/file-%1.json").arg(i));
        const QString date = r.header("x-ms-date");
        EXPECT_TRUE(englishDate.match(date).hasMatch()) << date.toStdString();
        EXPECT_EQ(r.header("x-ms-version"), "2009-09-19");
        EXPECT_EQ(r.header("x-ms-blob-type"), "BlockBlob");
        EXPECT_EQ(r.header("Content-Length"), QString::number(bodies[i].size()));
        EXPECT_TRUE(r.header("Content-Type").isEmpty());
        // The signature is recomputed from the date the server received, so the whole signed
        // string is checked, not just its format.
        const QString toSign = AzureUploadFileToBlob::putBlobStringToSign(
            bodies[i].size(), date, QStringLiteral("/acct/reports/file-%1.json").arg(i));
        EXPECT_EQ(r.header("Authorization"), "SharedKey acct:" + AzureUploadFileToBlob::signature(toSign, Azurite::key));
        EXPECT_EQ(r.body, bodies[i]);
        // Set in the order of the table; the network library moves Content-Length last.
        const QStringList set = {"authorization", "x-ms-date", "x-ms-version", "x-ms-blob-type", "content-length"};
        // Keeps only the five listed headers, lowercased and in the order received; headers the
        // library adds on its own are ignored.
        QStringList order;
        for (const auto& h : r.headers)
            if (set.contains(h.first.toLower()))
                order.append(h.first.toLower());
        EXPECT_EQ(order.join(' ').toStdString(), set.join(' ').toStdString());
    }
}

TEST_F(BlobTest, UnreadableFileFailsAtOnceWithoutAConnection)
{
    // The silent server would leave any connection attempt pending, and that is checked at the
    // end.
    SilentServer silent;
    qputenv("RYN_BLOB_URL", silent.baseUrl().toUtf8());
    const QString folder = QString::fromStdString(ryn::test::testRoot());
    // A missing path and a directory both fail to open as a file.
    for (const QString& path : {QStringLiteral("/nonexistent/status.json"), folder}) {
        SCOPED_TRACE(path.toStdString());
        QtMessages messages;
        AzureUploadFileToBlob uploader(nullptr, kAccount, Azurite::key);
        QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
        uploader.upload(path, kContainer, QStringLiteral("status.json"));
        // The failure is signalled before upload returns.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(oneOutcome(finished, 60000), false);
        EXPECT_TRUE(messages.contains(QStringLiteral("file cannot open"))) << messages.text().toStdString();
    }
    // Neither path led to a connection.
    EXPECT_FALSE(silent.server().hasPendingConnections());
}

TEST_F(BlobTest, SilentServerFailsOnceAfterTheInactivityTime)
{
    SilentServer silent;
    qputenv("RYN_BLOB_URL", silent.baseUrl().toUtf8());
    QtMessages messages;
    AzureUploadFileToBlob uploader(nullptr, kAccount, Azurite::key);
    QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
    QElapsedTimer clock;
    clock.start();
    // The server accepts the connection but never answers, so only the uploader's inactivity timer
    // can end the upload.
    uploader.upload(writeTestFile(QStringLiteral("status.json"), binaryBody(1000)), kContainer,
                    QStringLiteral("status.json"));
    EXPECT_EQ(oneOutcome(finished, 60000), false);
    // At least the scaled 30 s inactivity time, with 50 ms slack; at the fifth set above that is
    // 6000 ms.
    EXPECT_GE(clock.elapsed(), ryn::scaledMs(30000) - 50);
    // A connection was made: it is either pending already or arriving now, with a zero wait.
    EXPECT_TRUE(silent.server().hasPendingConnections() || silent.server().waitForNewConnection(0));
    EXPECT_TRUE(messages.contains(QStringLiteral("AzureUploadFileToBlob::slotTimeoutTimer"))) << messages.text().toStdString();
}

// The check behind a reply that came back as a success: the body sent is the whole
// file only when it was read without error up to the announced length. (Qt itself
// notices most short bodies, so the uploads below rarely reach it.)
TEST(BlobBody, WholeFileReadOnlyUpToTheAnnouncedLengthWithoutError)
{
    QFile file(writeTestFile(QStringLiteral("body.bin"), binaryBody(10)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A null file is never whole.
    EXPECT_FALSE(AzureUploadFileToBlob::wholeFileRead(nullptr, 0));
    EXPECT_FALSE(AzureUploadFileToBlob::wholeFileRead(&file, 10)) << "nothing read yet";
    file.read(4);
    EXPECT_FALSE(AzureUploadFileToBlob::wholeFileRead(&file, 10)) << "part read";
    // At position 4 with 4 announced, the read is whole: the position is compared with the
    // announced length, not with the file size.
    EXPECT_TRUE(AzureUploadFileToBlob::wholeFileRead(&file, 4));
    file.readAll();
    EXPECT_TRUE(AzureUploadFileToBlob::wholeFileRead(&file, 10));
    // A failed operation on the file (here a resize of a file open for reading only).
    EXPECT_FALSE(file.resize(20));
    ASSERT_NE(file.error(), QFileDevice::NoError);
    ASSERT_EQ(file.pos(), 10);
    EXPECT_FALSE(AzureUploadFileToBlob::wholeFileRead(&file, 10)) << "the file reported an error";
}

namespace {

// Against the emulator: a fresh Azurite with the container "reports" and the uploader
// pointed at it. Where Azurite cannot run, the tests fail: they are the only check of
// the signature and the body against the storage service's rules.
class BlobUpload : public BlobTest
{
protected:
    void SetUp() override
    {
        BlobTest::SetUp();
        const QString missing = Azurite::missing();
        ASSERT_TRUE(missing.isEmpty()) << "the storage emulator cannot run: " << missing.toStdString()
                                       << " (scripts/run-tests.sh installs it)";
        // Built in place in the optional, so each test gets a fresh, empty emulator that is
        // destroyed with the fixture.
        azurite.emplace();
        ASSERT_TRUE(azurite->started());
        // The container must exist before the uploader is pointed at the emulator.
        ASSERT_TRUE(azurite->createContainer(kContainer));
        qputenv("RYN_BLOB_URL", azurite->baseUrl().toUtf8());
    }

    std::optional<Azurite> azurite;
};

} // namespace

TEST_F(BlobUpload, LandsByteForByte)
{
    // 300000 bytes, with every value in each 256-byte block; the blob name holds a folder and a
    // space, to test path encoding all the way to the stored blob.
    const QByteArray body = binaryBody(300000);
    const QString blob = QStringLiteral("2026/status report.json");
    AzureUploadFileToBlob uploader(nullptr, Azurite::account, Azurite::key);
    QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
    QSignalSpy progress(&uploader, &AzureUploadFileToBlob::progress);
    uploader.upload(writeTestFile(QStringLiteral("status.json"), body), kContainer, blob);

    EXPECT_EQ(oneOutcome(finished, 60000), true);
    const std::optional<QByteArray> stored = azurite->readBlob(kContainer, blob);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored == body) << "the stored blob differs: " << stored->size() << " bytes";
    // The highest progress value reported must reach 100, whatever steps come before it.
    int highest = -1;
    for (const QList<QVariant>& p : progress)
        highest = std::max(highest, p.at(0).toInt());
    EXPECT_EQ(highest, 100);
}

TEST_F(BlobUpload, RefusedUploadsFailOnce)
{
    struct Case {
        const char* name;
        QString key;
        QString container;
    };
    QString wrongKey = Azurite::key;
    // Replacing the first character changes the decoded key, so the signature no longer verifies.
    wrongKey[0] = QLatin1Char('F');
    const Case cases[] = {
        {"wrong key (403)", wrongKey, kContainer},
        {"unknown container (404)", Azurite::key, QStringLiteral("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtMessages messages;
        AzureUploadFileToBlob uploader(nullptr, Azurite::account, c.key);
        QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
        uploader.upload(writeTestFile(QStringLiteral("status.json"), binaryBody(2000)), c.container,
                        QStringLiteral("status.json"));
        EXPECT_EQ(oneOutcome(finished, 60000), false);
        EXPECT_TRUE(messages.text().contains(QStringLiteral("Upload Error:"))) << messages.text().toStdString();
    }
    // Neither refused upload left a blob behind.
    EXPECT_FALSE(azurite->readBlob(kContainer, QStringLiteral("status.json")).has_value());
}

// A second upload while the first runs: the first ends at once as a failure and never
// reports again, the second lands.
TEST_F(BlobUpload, SecondUploadAbortsTheFirst)
{
    AzureUploadFileToBlob uploader(nullptr, Azurite::account, Azurite::key);
    QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
    // A large first file, so that its upload is still running when the second starts.
    uploader.upload(writeTestFile(QStringLiteral("first.bin"), binaryBody(4000000)), kContainer,
                    QStringLiteral("first.bin"));
    const QByteArray second = binaryBody(5000);
    uploader.upload(writeTestFile(QStringLiteral("second.bin"), second), kContainer, QStringLiteral("second.bin"));

    // The first upload's failure is signalled inside the second upload call, before it returns.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    // No further signal arrives from the aborted first upload.
    EXPECT_FALSE(finished.wait(500));
    EXPECT_EQ(azurite->readBlob(kContainer, QStringLiteral("second.bin")), second);
    // The aborted upload stored nothing.
    EXPECT_FALSE(azurite->readBlob(kContainer, QStringLiteral("first.bin")).has_value());
}

// The file shrinks while it is being sent: fewer bytes than announced is a failure.
TEST_F(BlobUpload, FileShrinkingMidUploadFails)
{
    // A 16000000-byte file, so that progress signals fire long before the upload ends.
    const QString path = writeTestFile(QStringLiteral("growing-log.bin"), binaryBody(16000000));
    AzureUploadFileToBlob uploader(nullptr, Azurite::account, Azurite::key);
    QSignalSpy finished(&uploader, &AzureUploadFileToBlob::uploadFinished);
    bool truncated = false;
    // On the first progress signal, the file is cut to 100000 bytes on disk while the uploader is
    // still reading it; truncated records whether the resize succeeded.
    QObject::connect(&uploader, &AzureUploadFileToBlob::progress, [&](int) {
        if (!truncated)
            truncated = QFile::resize(path, 100000);
    });
    uploader.upload(path, kContainer, QStringLiteral("shrunk.bin"));

    // Fewer bytes than the announced length must end as a failure and store no blob.
    EXPECT_EQ(oneOutcome(finished, 60000), false);
    EXPECT_TRUE(truncated);
    EXPECT_FALSE(azurite->readBlob(kContainer, QStringLiteral("shrunk.bin")).has_value());
}
