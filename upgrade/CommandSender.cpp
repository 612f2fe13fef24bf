/*
 * Queues reader commands from any thread and writes them in order on a worker thread started in
 * the constructor. sendCommand appends under m_mutex and wakes run, which pops the front and
 * writes it with the mutex released; a failure comes back through workError. The destructor sets
 * m_stopping, wakes the thread and joins it.
 */
#include "upgrade/CommandSender.h"

#include "base/QsLog.h"

CommandSender::CommandSender(UpgradeTransport::ResponseCallback callback,
                             std::shared_ptr<UpgradeTransport> transport)
    : m_callback(callback), m_transport(std::move(transport))
{
    m_thread = std::thread([this] { run(); });
}

CommandSender::~CommandSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

QByteArray CommandSender::formatLine(const QString& cmd)
{
    QByteArray line = cmd.toLocal8Bit();
    // For example, 510 bytes pass (with '\n' and the NUL they make 512) and 511 are refused.
    if (line.size() > kMaxCommandBytes)
        return QByteArray();
    line.append('\n');
    return line;
}

void CommandSender::sendCommand(QString cmd, int deviceId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(std::move(cmd), deviceId);
    }
    m_wake.notify_all();
}

void CommandSender::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The wait lets through only a stop or a queued command, so an empty queue here means
        // stopping. Commands still queued at a stop are written first.
        if (m_queue.empty())
            return; // stopping
        auto [cmd, deviceId] = std::move(m_queue.front());
        m_queue.pop_front();
        // The mutex is free during the write, so sendCommand never waits for the transport.
        lock.unlock();
        write(cmd, deviceId);
        lock.lock();
    }
}

void CommandSender::write(const QString& cmd, int deviceId)
{
    const QByteArray line = formatLine(cmd);
    if (line.isEmpty()) {
        // Cutting it would send a command the reader never sees ended; refuse it.
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Command too long (%1 bytes), not sent")
                                           .arg(cmd.toLocal8Bit().size()));
        emit workError(0, deviceId);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Sending command [" + cmd + "]");
    const int r = m_transport->sendCommand(line.constData(), m_callback, deviceId);
    if (r != UpgradeTransport::kAccepted) {
        QLOG_ERROR() << "Error sending command";
        emit workError(r, deviceId);
    }
}
