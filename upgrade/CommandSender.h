#pragma once

// Hands the manager's reader commands to the transport, one line each, on the
// sender's own thread, in the order they were queued.
//
// Threads: sendCommand (the slot of the manager's requestSendCommand, connected
// directly) runs on the deciding thread and only queues; the sender thread takes
// the queue in order and calls the transport. m_mutex guards the queue. workError
// is emitted on the sender thread (queued to the manager). The transport is shared
// with the manager.

#include "upgrade/UpgradeTransport.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class CommandSender : public QObject
{
    Q_OBJECT
public:
    // Longest command text: it and its line feed must fit the 512-byte line with its NUL.
    static constexpr int kMaxCommandBytes = 510;

    CommandSender(UpgradeTransport::ResponseCallback callback, std::shared_ptr<UpgradeTransport> transport);
    // Sends what is queued, then stops the thread.
    ~CommandSender() override;

    // The line that goes to the reader ("text\n"), or an empty array when the text
    // does not fit; a longer command would lose its tail and its line feed.
    static QByteArray formatLine(const QString& cmd);

signals:
    void workFinished();
    // The command for `deviceId` did not reach the transport; status: its result.
    void workError(int status, int deviceId);

public slots:
    void sendCommand(QString cmd, int deviceId);

private:
    void run();
    void write(const QString& cmd, int deviceId);

    UpgradeTransport::ResponseCallback m_callback;
    std::shared_ptr<UpgradeTransport> m_transport;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<QString, int>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};
