/*
 * Brings stop signals into the event loop: start opens the signal pipe for hang-up, interrupt and
 * terminate and puts a read notifier on it, and each notification drains the pipe and emits
 * received once per byte.
 */
#include "SignalWatcher.h"

#include "AppPlatform.h"
#include "base/QsLog.h"

#include <QSocketNotifier>

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {}

bool SignalWatcher::start()
{
    // A started watcher returns true without opening the pipe again.
    if (m_notifier)
        return true;
    QString error;
    m_fd = ryn::platform::openSignalPipe(
        {ryn::platform::kSignalHangUp, ryn::platform::kSignalInterrupt, ryn::platform::kSignalTerminate}, &error);
    if (m_fd < 0) {
        QLOG_ERROR() << "Cannot watch the stop signals:" << qUtf8Printable(error);
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    return true;
}

void SignalWatcher::readPipe()
{
    // readSignalPipe returns 0 once the pipe is empty, ending the loop; draining every byte keeps
    // already-read signals from firing again.
    while (const int signalNumber = ryn::platform::readSignalPipe(m_fd)) {
        QLOG_INFO() << "Received" << qUtf8Printable(ryn::platform::signalName(signalNumber));
        emit received(signalNumber);
    }
}
