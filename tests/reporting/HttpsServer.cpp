/*
 * Builds the HTTPS fixtures for the reporting tests. It creates a CA and two server certificates
 * with the openssl binary, once per test process, and shares them among all servers. Each
 * HttpsServer starts the Python server script as a child process with one of those certificates.
 * The constructor reads the server's port from the first line of its stdout, and url() depends on
 * that port. requests() reads back what the server stored as numbered JSON files in that server's
 * own record folder. closedPort supplies a local port that nothing listens on.
 */
#include "HttpsServer.h"

#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString root() { return QString::fromStdString(ryn::test::testRoot()); }

// Runs the openssl binary named by RYN_OPENSSL with stdout and stderr merged, so a failure message
// shows openssl's own errors. A timeout after 30 s, a crash or a nonzero exit adds a non-fatal
// gtest failure and returns false. Callers do not check the result, so the steps that follow still
// run.
bool runOpenssl(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(RYN_OPENSSL), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << p.readAll().toStdString();
        return false;
    }
    return true;
}

// A key and a certificate for `san`, signed by the test CA.
void makeServerCert(const QString& dir, const QString& name, const QString& san)
{
    // The extension file makes the result an end-entity certificate for server authentication
    // whose only subject alternative name is san. If the file cannot be opened, nothing is written
    // to it.
    const QString ext = dir + QLatin1Char('/') + name + QStringLiteral(".ext");
    QFile f(ext);
    if (f.open(QIODevice::WriteOnly))
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + san.toUtf8() + "\n");
    f.close();
    const QString base = dir + QLatin1Char('/') + name;
    // Creates a new P-256 key with no passphrase (-nodes) and a signing request whose CN is the
    // name.
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
    // Signs the request with the test CA's key. -CAcreateserial creates the CA serial file the
    // first time it is needed. The certificate is valid for two days.
    runOpenssl({"x509", "-req", "-in", base + ".csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                "-CAcreateserial", "-days", "2", "-out", base + ".pem", "-extfile", ext});
}

TestCertificates makeCertificates()
{
    const QString dir = root() + QStringLiteral("/certs");
    QDir().mkpath(dir);
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Ryn Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    makeServerCert(dir, QStringLiteral("server"), QStringLiteral("IP:127.0.0.1"));
    makeServerCert(dir, QStringLiteral("wronghost"), QStringLiteral("DNS:wrong.example"));
    // The order follows the fields of TestCertificates: caFile, serverCert, serverKey,
    // wrongHostCert, wrongHostKey.
    return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/wronghost.pem",
            dir + "/wronghost.key"};
}

} // namespace

const TestCertificates& testCertificates()
{
    // The function-local static is built on the first call and reused afterwards, so openssl runs
    // only once per process.
    static const TestCertificates certs = makeCertificates();
    return certs;
}

QString RecordedRequest::header(const QString& name) const
{
    // Compares names case-insensitively and returns the first match. An absent header gives an
    // empty QString, which looks the same as a header sent with an empty value.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QString();
}

HttpsServer::HttpsServer(const QString& mode, Cert cert)
{
    // The counter gives each server its own folder (server-1, server-2, …), so requests() never
    // picks up files from an earlier server in the same process.
    static int serial = 0;
    m_recordDir = root() + QStringLiteral("/server-%1").arg(++serial);
    QDir().mkpath(m_recordDir);
    const TestCertificates& certs = testCertificates();
    const bool good = cert == Cert::Good;
    m_process = std::make_unique<QProcess>();
    // The child's stderr goes straight to the test's stderr, which keeps stdout free for the port
    // line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(RYN_PYTHON3),
                     {QStringLiteral(RYN_HTTPS_SERVER), "--mode", mode, "--record", m_recordDir,
                      "--cert", good ? certs.serverCert : certs.wrongHostCert,
                      "--key", good ? certs.serverKey : certs.wrongHostKey});
    // Reads stdout until a newline arrives or the 20 s budget runs out, and each wait gets only
    // the time that remains. The first line is expected to be "PORT <n>": "PORT 43817\n" gives
    // mid(5) = "43817\n", which trims to 43817.
    QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() && m_process->waitForReadyRead(int(deadline.remainingTime())))
        out += m_process->readAllStandardOutput();
    if (out.startsWith("PORT "))
        m_port = out.mid(5).trimmed().toInt();
    // EXPECT rather than ASSERT: the failure is recorded but the object is still constructed, with
    // m_port left at 0, so started() returns false.
    EXPECT_GT(m_port, 0) << "test server did not start: " << out.toStdString();
}

HttpsServer::~HttpsServer()
{
    // Kills the child without a graceful shutdown, then waits up to 5 s for it to exit.
    m_process->kill();
    m_process->waitForFinished(5000);
}

QString HttpsServer::url(const QString& path) const
{
    // The path is appended as is, with no separator added, so it should begin with "/". The
    // default empty path gives just the scheme, host and port.
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<RecordedRequest> HttpsServer::requests() const
{
    QList<RecordedRequest> list;
    // Reads request-0.json, request-1.json and so on in order, and stops at the first index that
    // cannot be opened. Files after a gap in the numbering are never read.
    for (int i = 0;; ++i) {
        QFile f(m_recordDir + QStringLiteral("/request-%1.json").arg(i));
        if (!f.open(QIODevice::ReadOnly))
            return list;
        // Text that is not valid JSON gives an empty object, so that request comes back with empty
        // fields instead of stopping the loop.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        RecordedRequest r;
        r.method = o.value("method").toString();
        r.path = o.value("path").toString();
        for (const QJsonValue& h : o.value("headers").toArray())
            r.headers.append({h.toArray().at(0).toString(), h.toArray().at(1).toString()});
        // The body is stored as base64 text.
        r.body = QByteArray::fromBase64(o.value("body").toString().toLatin1());
        list.append(r);
    }
}

int closedPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. The server is destroyed on return, which releases
    // that port.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
