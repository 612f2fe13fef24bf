// Idle-sleep control on Linux: logind's "sleep:idle" inhibitor on the system bus
// (held as a file descriptor; closing it lifts the block) and the session's screen
// saver inhibitor (a cookie). GUI thread only.

#include "SystemPlatform.h"

#include "base/TimeScale.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

namespace ryn::platform {
namespace {

const int kBusTimeoutMs = 2000;

struct Inhibitors {
    QDBusUnixFileDescriptor logindFd;
    bool screenSaver = false;
    uint screenSaverCookie = 0;
};

Inhibitors& inhibitors()
{
    static Inhibitors held;
    return held;
}

// One call with a short time-out; an invalid message when the bus is absent or silent.
QDBusMessage callBus(const QDBusConnection& bus, const QDBusMessage& call)
{
    if (!bus.isConnected())
        return QDBusMessage();
    return bus.call(call, QDBus::Block, ryn::scaledMs(kBusTimeoutMs));
}

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("ryn_wizard") : name;
}

bool inhibitLogind(const QString& reason)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << applicationName() << reason << QStringLiteral("block");
    const QDBusMessage reply = callBus(QDBusConnection::systemBus(), call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    inhibitors().logindFd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    return inhibitors().logindFd.isValid();
}

bool inhibitScreenSaver(const QString& reason)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << applicationName() << reason;
    const QDBusMessage reply = callBus(QDBusConnection::sessionBus(), call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    inhibitors().screenSaverCookie = reply.arguments().at(0).toUInt();
    inhibitors().screenSaver = true;
    return true;
}

bool releaseScreenSaver()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
    call << inhibitors().screenSaverCookie;
    inhibitors().screenSaver = false;
    return callBus(QDBusConnection::sessionBus(), call).type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool inhibitSleep(const QString& reason)
{
    const bool logind = inhibitors().logindFd.isValid() || inhibitLogind(reason);
    const bool screenSaver = inhibitors().screenSaver || inhibitScreenSaver(reason);
    return logind || screenSaver;
}

bool releaseSleep()
{
    // Nothing held counts as released: the computer may sleep.
    inhibitors().logindFd = QDBusUnixFileDescriptor(); // closes our descriptor, if any
    return !inhibitors().screenSaver || releaseScreenSaver();
}

} // namespace ryn::platform
