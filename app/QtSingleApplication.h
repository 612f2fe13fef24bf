#pragma once

// A QApplication that knows whether another copy of the program runs for the same
// user and can hand that copy a text message ("wake"). The guard starts with
// startGuard, not with the object: a copy that only answers a query takes nothing.
//
// Linux: the first copy holds an exclusive flock on "<folder>/ryn_wizard-<id>-<uid>.lock"
// for its whole life and listens on the local socket "<folder>/ryn_wizard-<id>-<uid>.sock",
// where <folder> is the user's run-time folder (base/UserFiles.h: TMPDIR, else
// XDG_RUNTIME_DIR, else the temporary folder; a private folder inside the one chosen
// when others may write there). When that path is too long for a local socket, a
// short name derived from it in the user's own folder of XDG_RUNTIME_DIR (chosen the
// same way) or the private folder in /tmp is used. The kernel drops the flock when a
// copy dies, even by SIGKILL, and the next first copy replaces the stale socket.
// Only "held by another process" counts as another copy: a lock that cannot be used
// (no folder, a file that is not the user's) turns the guard off, and guardProblem()
// says why; a socket it cannot listen on, listenProblem().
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

    // Takes the instance lock and listens for a second copy's message, or finds the
    // copy that holds the lock. Once; later calls do nothing.
    void startGuard();

    // Another copy holds the instance lock (known after startGuard).
    bool isRunning() const { return m_otherCopy; }
    // Why the guard is off (for the log, once it is set up); empty while it works.
    QString guardProblem() const { return m_guardProblem; }
    // Why a second copy cannot hand this one a message (for the log, at ERROR);
    // empty when it listens.
    QString listenProblem() const { return m_listenProblem; }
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
    bool m_guardStarted = false;
    int m_lockFd = -1;
    bool m_otherCopy = false;
    QString m_guardProblem;
    QString m_listenProblem;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_activationWindow;
};
