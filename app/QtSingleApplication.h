#pragma once

// A QApplication that knows whether another copy of the program runs for the same
// user and can hand that copy a text message ("wake").
//
// Linux: the first copy holds an exclusive flock on "<temp>/ryn_wizard-<id>-<uid>.lock"
// for its whole life and listens on the local socket "<temp>/ryn_wizard-<id>-<uid>.sock"
// (a short name derived from that path in the runtime folder when it is too long);
// <temp> is QDir::tempPath(), so TMPDIR isolates. The kernel drops the flock when a
// copy dies, even by SIGKILL, and the next first copy replaces the stale socket.
// GUI thread only: messages arrive through the event loop.

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QString>

class QLocalServer;
class QLocalSocket;

class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    // Another copy holds the instance lock.
    bool isRunning() const { return m_lockFd < 0; }
    QString id() const { return m_id; }

    // Hands message to the running copy. True only when that copy received it and
    // acknowledged it within timeoutMs; false when there is no running copy.
    bool sendMessage(const QString& message, int timeoutMs = 5000);

    // The window that a message brings to the front (when activateOnMessage).
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return m_activationWindow; }

public slots:
    // Restores, raises and activates the activation window.
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private slots:
    void acceptConnection();

private:
    bool startServer();
    void readMessage(QLocalSocket* socket);

    QString m_id;
    QString m_socketPath;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_activationWindow;
};
