/*
 * Starts and stops a local blob-storage emulator for the reporting tests and talks to it over
 * HTTPS. The constructor runs node on the emulator's blob service with port 0 and in-memory
 * storage, reads its merged output until it names the port it listens on, then probes that port
 * before counting as started. The destructor terminates the child and kills it if it lingers.
 * createContainer signs its own request with Shared Key from the account and key, while readBlob
 * fetches without credentials. Both go through send, which waits for the reply and returns status
 * and body, and both trust the test CA.
 */
#include "Azurite.h"

#include "HttpsServer.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

const QString Azurite::account = QStringLiteral("devstoreaccount1");
const QString Azurite::key =
    QStringLiteral("Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");

namespace {

// The emulator's blob entry point under the npm install directory, which RYN_AZURITE_DIR fixes at
// build time.
QString blobService() { return QStringLiteral(RYN_AZURITE_DIR "/node_modules/azurite/dist/src/blob/main.js"); }

// Empty when no node executable is on PATH, which missing() reports first.
QString node() { return QStandardPaths::findExecutable(QStringLiteral("node")); }

// A child that the kernel kills when the test process dies, so no emulator outlives it.
class ChildProcess : public QProcess
{
protected:
    // Runs in the child before exec, so the death signal is tied to this test process.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

// Verifies the peer against the default CAs plus the test CA file, so the emulator's test server
// certificate is accepted.
QSslConfiguration trustTestCa()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.addCaCertificates(testCertificates().caFile, QSsl::Pem);
    return config;
}

// Waits for the answer: the HTTP status (0 for none) and the body, with the error if any.
int send(QNetworkReply* reply, QByteArray* body)
{
    // The spy is created before isFinished is checked, so a finish between the two is not missed;
    // a reply still open after 20 s is aborted and then reads as an error.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000))
        reply->abort();
    *body = reply->readAll();
    // The error text is appended in parentheses, so a failing test prints it together with the
    // body.
    if (reply->error() != QNetworkReply::NoError)
        *body += "\n(" + reply->errorString().toUtf8() + ")";
    // A reply with no HTTP answer carries no status attribute, and toInt then gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // deleteLater rather than delete: the reply is freed once control returns to an event loop,
    // after its data has been read here.
    reply->deleteLater();
    return status;
}

} // namespace

QString Azurite::missing()
{
    // Checks node first, then the installed blob service; the first problem found is the one
    // reported.
    if (node().isEmpty())
        return QStringLiteral("node is not installed");
    if (!QFileInfo::exists(blobService()))
        return QStringLiteral("Azurite is not installed: run npm ci in " RYN_AZURITE_DIR);
    return QString();
}

// Started on port 0: the emulator binds a free port itself and names it once it listens.
Azurite::Azurite()
{
    const TestCertificates& certs = testCertificates();
    m_process = std::make_unique<ChildProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(QString::fromStdString(ryn::test::testRoot()));
    // Port 0 lets the emulator choose, in-memory persistence makes every instance start empty, and
    // the cert and key make it serve HTTPS.
    m_process->start(node(), {blobService(), "--blobHost", "127.0.0.1", "--blobPort", "0", "--inMemoryPersistence",
                              "--disableTelemetry", "--silent", "--cert", certs.serverCert, "--key", certs.serverKey});
    // The captured group is the port the emulator chose.
    const QRegularExpression listening(QStringLiteral("listens on https://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    QDeadlineTimer deadline(30000);
    int port = 0;
    // Loops until the port appears, the 30 s deadline passes or no more output comes; output
    // accumulates, so a line split across reads still matches and the whole text goes into the
    // failure message.
    while (port == 0 && !deadline.hasExpired() && m_process->waitForReadyRead(int(deadline.remainingTime()))) {
        out += m_process->readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
        if (match.hasMatch())
            port = match.captured(1).toInt();
    }
    QTcpSocket probe; // ready once its port accepts
    probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    // The port counts only once a TCP connection succeeds; otherwise m_port stays 0 and started()
    // is false.
    if (port > 0 && probe.waitForConnected(10000))
        m_port = port;
    else
        ADD_FAILURE() << "Azurite did not start: " << out.toStdString();
}

Azurite::~Azurite()
{
    // Nothing to stop when the process was never created or has already exited.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // Asks politely first with 5 s to exit, then kills and waits again.
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString Azurite::baseUrl() const
{
    // Path-style: the account is the first path segment, as the emulator expects.
    return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_port).arg(account);
}

bool Azurite::createContainer(const QString& name)
{
    // The C locale keeps English day and month names whatever the system locale is.
    const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc(), "ddd, dd MMM yyyy hh:mm:ss 'GMT'");
    const QByteArray version = "2019-12-12";
    // Shared Key for a later version: an empty Content-Length field for no body,
    // canonicalized headers each ending in a line feed, and the query after the path.
    const QString toSign = QStringLiteral("PUT") + QString(12, QLatin1Char('\n')) +
                           QStringLiteral("x-ms-blob-public-access:blob\nx-ms-date:%1\nx-ms-version:%2\n").arg(date, version) +
                           QStringLiteral("/%1/%1/%2\nrestype:container").arg(account, name);
    // The key is base64-decoded to bytes and used as the HMAC-SHA256 key; the MAC is
    // base64-encoded for the Authorization header.
    const QByteArray signature = QMessageAuthenticationCode::hash(toSign.toUtf8(), QByteArray::fromBase64(key.toLatin1()),
                                                                  QCryptographicHash::Sha256).toBase64();
    // The restype=container query makes this PUT create a container, and matches the restype line
    // that was signed.
    QNetworkRequest request(QUrl(baseUrl() + QLatin1Char('/') + name + QStringLiteral("?restype=container")));
    request.setSslConfiguration(trustTestCa());
    // Header values must equal the signed ones exactly: same date, version and public-access
    // level.
    request.setRawHeader("x-ms-blob-public-access", "blob");
    request.setRawHeader("x-ms-date", date.toLatin1());
    request.setRawHeader("x-ms-version", version);
    request.setRawHeader("Authorization", "SharedKey " + account.toLatin1() + ':' + signature);
    QNetworkAccessManager manager;
    QByteArray body;
    // An empty body, matching the empty Content-Length field that was signed.
    const int status = send(manager.put(request, QByteArray()), &body);
    // Only 201 counts as success; the body, with any error text, goes into the failure message.
    EXPECT_EQ(status, 201) << body.toStdString();
    return status == 201;
}

std::optional<QByteArray> Azurite::readBlob(const QString& container, const QString& blob)
{
    QUrl url(baseUrl());
    // DecodedMode lets QUrl itself percent-encode spaces and other characters in the names.
    url.setPath(url.path() + QLatin1Char('/') + container + QLatin1Char('/') + blob, QUrl::DecodedMode);
    QNetworkRequest request(url);
    request.setSslConfiguration(trustTestCa());
    QNetworkAccessManager manager;
    QByteArray body;
    // Any status other than 200, including 0 for no answer, is reported as no blob.
    if (send(manager.get(request), &body) != 200)
        return std::nullopt;
    return body;
}
