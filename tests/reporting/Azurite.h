#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QProcess;

// Azurite, the storage service's emulator, which checks Shared Key signatures as the
// service does. Installed by scripts/run-tests.sh (npm ci in tests/reporting/azurite).
//
// Each instance runs its own blob service on 127.0.0.1, on a free port it picks itself,
// in memory, over HTTPS with the test server certificate of HttpsServer.h; it is stopped
// by its process id on destruction (and killed by the kernel should the test process die).
class Azurite
{
public:
    // The emulator's documented development account; public test values.
    static const QString account;
    static const QString key;

    // Why Azurite cannot run on this machine, or an empty text when it can.
    static QString missing();

    Azurite();
    ~Azurite();

    bool started() const { return m_port > 0; }
    // The path-style base URL of the account: https://127.0.0.1:<port>/devstoreaccount1
    QString baseUrl() const;

    // A container whose blobs anyone may read. Signed here with a later API version,
    // independently of the uploader.
    bool createContainer(const QString& name);
    // The blob's bytes, read without credentials; nullopt when there is no such blob.
    std::optional<QByteArray> readBlob(const QString& container, const QString& blob);

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
