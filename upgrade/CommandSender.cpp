#include "upgrade/CommandSender.h"

#include "QsLog.h"

CommandSender::CommandSender(UpgradeTransport::ResponseCallback callback,
                             std::shared_ptr<UpgradeTransport> transport)
    : m_callback(callback), m_transport(std::move(transport))
{
}

QByteArray CommandSender::formatLine(const QString& cmd)
{
    QByteArray line = cmd.toLocal8Bit();
    if (line.size() > kMaxCommandBytes)
        return QByteArray();
    line.append('\n');
    return line;
}

void CommandSender::sendCommand(QString cmd, int deviceId)
{
    const QByteArray line = formatLine(cmd);
    if (line.isEmpty()) {
        // Cutting it would send a command the reader never sees ended; refuse it.
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("Command too long (%1 bytes), not sent")
                                           .arg(cmd.toLocal8Bit().size()));
        emit workError(0);
        return;
    }
    QLOG_DEBUG() << qUtf8Printable("Sending command [" + cmd + "]");
    const int r = m_transport->sendCommand(line.constData(), m_callback, deviceId);
    if (r != UpgradeTransport::kAccepted) {
        QLOG_ERROR() << "Error sending command";
        emit workError(r);
    }
}
