#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

// Test certificates made with openssl once per test process: a CA, a server
// certificate for 127.0.0.1 and one for another host, both signed by the CA.
struct TestCertificates {
    QString caFile;
    QString serverCert, serverKey;
    QString wrongHostCert, wrongHostKey;
};
const TestCertificates& testCertificates();

// One request as the server received it.
struct RecordedRequest {
    QString method;
    QString path;
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    QString header(const QString& name) const;
};

// The Python HTTPS server of https_server.py on 127.0.0.1, stopped on destruction.
class HttpsServer
{
public:
    enum class Cert { Good, WrongHost };
    // mode: an HTTP status ("200", "500"), "hang" or "notls".
    explicit HttpsServer(const QString& mode, Cert cert = Cert::Good);
    ~HttpsServer();

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url(const QString& path = QString()) const;
    QList<RecordedRequest> requests() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_recordDir;
    int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closedPort();
