/*
 * A QApplication with a per-user single-instance guard: startGuard takes an exclusive lock file in
 * the user's run-time folder and, when it gets it, listens on a local socket beside it; when
 * another process holds the lock, sendMessage connects to that socket, sends one length-prefixed
 * UTF-8 message and waits for an acknowledgement. On the listening side acceptConnection and
 * readMessage gather a whole frame, answer, disconnect and emit messageReceived, which
 * setActivationWindow can route to activateWindow.
 */
#include "QtSingleApplication.h"

#include "AppPlatform.h"
#include "base/TimeScale.h"
#include "base/UserFiles.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

namespace {

// sendMessage accepts any reply that starts with these bytes.
const QByteArray kAck("ack");
const int kConnectRetryMs = 100; // the first copy may be between its lock and its listen
// An incomplete frame with more than this waiting is aborted.
const qint64 kMaxMessageBytes = 64 * 1024;

const int kMaxSocketPath = 100; // sockaddr_un holds 108 bytes

// "<base>.sock", or, when a deep run-time folder makes that too long for a local
// socket, a short name derived from it in another folder of the user's own.
QString socketPathFor(const QString& base)
{
    const QString path = base + QStringLiteral(".sock");
    // The encoded byte length has to fit, not the character count.
    if (QFile::encodeName(path).size() <= kMaxSocketPath)
        return path;
    // 16 hex digits of the SHA-1 of the full path keep the short name distinct per path while
    // staying within the limit.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder = runtime.isEmpty() ? QString() : ryn::platform::ownFolderIn(runtime, nullptr);
    // The XDG_RUNTIME_DIR folder is kept only while its encoded length leaves that margin below
    // kMaxSocketPath; otherwise, or when it is unset or unusable, the private folder under /tmp is
    // tried.
    if (folder.isEmpty() || QFile::encodeName(folder).size() > kMaxSocketPath - 40)
        folder = ryn::platform::privateFolderIn(QStringLiteral("/tmp"), nullptr);
    if (folder.isEmpty())
        return path; // listening fails and says so; the guard still locks
    return folder + QStringLiteral("/ryn_wizard-%1.sock").arg(QString::fromLatin1(digest));
}

// A message travels as a QDataStream byte array: a 32-bit length, then UTF-8.
QByteArray encodeMessage(const QString& message)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    // A QByteArray streams as a 32-bit length followed by its bytes, which readMessage's
    // transaction reads back whole.
    out << message.toUtf8();
    return frame;
}

bool waitConnected(QLocalSocket& socket, const QString& path, const QDeadlineTimer& deadline)
{
    for (;;) {
        // Reconnects on every pass, since the first copy may not be listening yet; each wait is
        // bounded by the time left.
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            return true;
        if (deadline.hasExpired())
            return false;
        // Sleeps the scaled retry interval, cut to the time left: 100 ms with 40 ms left sleeps
        // 40.
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(ryn::scaledMs(kConnectRetryMs), deadline.remainingTime())));
    }
}

} // namespace

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), m_id(id)
{
}

void QtSingleApplication::startGuard()
{
    // Repeated calls do nothing, even after a failed first attempt.
    if (m_guardStarted)
        return;
    m_guardStarted = true;
    QString error;
    const QString folder = ryn::platform::userRuntimeFolder(&error);
    if (folder.isEmpty()) {
        m_guardProblem = QStringLiteral("Single instance guard off, no folder for it: ") + error;
        return;
    }
    // For example, id "abc" and uid 1000 give "<folder>/ryn_wizard-abc-1000", then ".lock" and
    // ".sock".
    const QString base = folder + QStringLiteral("/ryn_wizard-%1-%2").arg(m_id, ryn::platform::userTag());
    m_socketPath = socketPathFor(base);
    // The socket path is set before locking, so both the lock holder and a second copy use the
    // same one.
    switch (ryn::platform::lockUserFile(base + QStringLiteral(".lock"), &m_lockFd, &error)) {
    case ryn::platform::UserLock::Taken:
        startServer();
        break;
    case ryn::platform::UserLock::HeldElsewhere:
        // A second copy only records this; sendMessage later connects to m_socketPath.
        m_otherCopy = true;
        break;
    case ryn::platform::UserLock::Failed:
        m_guardProblem = QStringLiteral("Single instance guard off, cannot use its lock: ") + error;
        break;
    }
}

QtSingleApplication::~QtSingleApplication()
{
    // The server closes first, then the lock's descriptor, which drops the flock.
    if (m_server)
        m_server->close(); // removes the socket file
    ryn::platform::unlockUserFile(m_lockFd);
}

bool QtSingleApplication::startServer()
{
    // A copy killed earlier may have left its socket file behind.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    // UserAccessOption limits the socket to the current user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // The lock stays held, so later copies still see this one running but cannot hand it a
        // message.
        m_listenProblem = QStringLiteral("Cannot listen on %1: %2").arg(m_socketPath, m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnection);
    return true;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    if (!isRunning())
        return false;
    // One deadline covers connecting, writing and waiting for the reply.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    if (!waitConnected(socket, m_socketPath, deadline))
        return false;
    socket.write(encodeMessage(message));
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    QByteArray reply;
    // Reads until at least as many bytes as kAck arrived, as the reply may come in pieces.
    while (reply.size() < kAck.size()) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        reply += socket.readAll();
    }
    return reply.startsWith(kAck);
}

void QtSingleApplication::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Each socket deletes itself once the peer disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // Data that arrived before readyRead was connected is read now, since no new readyRead
        // would report it.
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void QtSingleApplication::readMessage(QLocalSocket* socket)
{
    QDataStream in(socket);
    // The transaction rolls back an incomplete frame, so the next readyRead reads it again from
    // the start.
    in.startTransaction();
    QByteArray bytes;
    in >> bytes;
    if (!in.commitTransaction()) {
        if (socket->bytesAvailable() > kMaxMessageBytes)
            socket->abort(); // not one of ours
        return;            // wait for the rest
    }
    // The acknowledgement is written and flushed before disconnecting so the sender sees it; the
    // message is emitted last.
    socket->write(kAck);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(QString::fromUtf8(bytes));
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_activationWindow = window;
    // Disconnected first, so repeated calls never connect the slot twice.
    disconnect(this, &QtSingleApplication::messageReceived, this, &QtSingleApplication::activateWindow);
    if (activateOnMessage)
        connect(this, &QtSingleApplication::messageReceived, this, &QtSingleApplication::activateWindow);
}

void QtSingleApplication::activateWindow()
{
    // m_activationWindow is a QPointer, so a deleted window makes this do nothing.
    if (!m_activationWindow)
        return;
    // Clears only the minimized bit, keeping a maximized or full-screen state.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}
