#pragma once

// Brings SIGHUP, SIGINT and SIGTERM into the event loop: their handler only writes
// the signal's number into a pipe (AppPlatformLinux.cpp), and a socket notifier on
// the pipe's read end emits received() on the GUI thread, where the program may do
// anything. GUI thread only; one watcher per process.

#include <QObject>

class QSocketNotifier;

class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);

    // Installs the handlers. False, logged at ERROR, when that fails: the signals
    // then keep their default action.
    bool start();

signals:
    // One per signal that arrived, each logged first.
    void received(int signalNumber);

private slots:
    void readPipe();

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
