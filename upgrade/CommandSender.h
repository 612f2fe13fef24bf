#pragma once

// Hands the manager's reader commands to the transport, one line each, on the
// sender thread. Threads: lives on the manager's sender thread; sendCommand runs
// there only (queued from requestSendCommand), so commands leave in emission order.
// The transport is shared with the manager and outlives this object.

#include "upgrade/UpgradeTransport.h"

#include <QObject>
#include <QString>

#include <memory>

class CommandSender : public QObject
{
    Q_OBJECT
public:
    // Longest command text: it and its line feed must fit the 512-byte line with its NUL.
    static constexpr int kMaxCommandBytes = 510;

    CommandSender(UpgradeTransport::ResponseCallback callback, std::shared_ptr<UpgradeTransport> transport);

    // The line that goes to the reader ("text\n"), or an empty array when the text
    // does not fit; a longer command would lose its tail and its line feed.
    static QByteArray formatLine(const QString& cmd);

signals:
    void workFinished();
    void workError(int status);

public slots:
    void sendCommand(QString cmd, int deviceId);

private:
    UpgradeTransport::ResponseCallback m_callback;
    std::shared_ptr<UpgradeTransport> m_transport;
};
