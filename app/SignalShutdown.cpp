#include "SignalShutdown.h"

#include "AppPlatform.h"
#include "Application.h"
#include "base/QsLog.h"
#include "reporting/StatusReport.h"
#include "transport/FWUpdateLib.h"
#include "ui/pages/ManagerStatusSource.h"
#include "ui/pages/Wizard.h"
#include "upgrade/FwUpdateMgr.h"

#include <QCoreApplication>

#include <exception>

namespace ryn {

namespace {

const int kFailure = 0;
const int kSignalExitBase = 128;

// The process-wide manager, made here when no page has made it yet; null when it
// cannot be made (the upgrade matrix is unreadable).
FwUpdateMgr* getOrCreateManager()
{
    try {
        return FwUpdateMgr::instance();
    } catch (const std::exception& e) {
        QLOG_ERROR() << "No upgrade manager:" << e.what();
        return nullptr;
    }
}

// The attempt is reported here, once: the pages must not start an upload of their
// own for it, nor follow readers that the stopping device side detaches.
void detachPages(FwUpdateMgr* manager)
{
    QObject::disconnect(manager, &FwUpdateMgr::upgradeFinished, nullptr, nullptr);
    QObject::disconnect(manager, &FwUpdateMgr::deviceProgress, nullptr, nullptr);
    QObject::disconnect(manager, &FwUpdateMgr::deviceAttached, nullptr, nullptr);
    QObject::disconnect(manager, &FwUpdateMgr::deviceDetached, nullptr, nullptr);
}

void endAttempt(FwUpdateMgr* manager, const QString& signal)
{
    if (!manager->abortAttempt(QStringLiteral("Stopped by ") + signal))
        return;
    const QString path = buildStatusReport(managerStatusSource(manager)(), kFailure);
    if (!path.isEmpty())
        QLOG_INFO() << "Status report written to" << qUtf8Printable(path) << "(not posted)";
}

} // namespace

void stopOnSignal(int signalNumber, const Wizard* wizard)
{
    const QString signal = platform::signalName(signalNumber);
    if (Application::stopping()) {
        QLOG_INFO() << "Already stopping, ignore" << qUtf8Printable(signal);
        return;
    }
    if (signalNumber == platform::kSignalHangUp && wizard && wizard->upgradeRunning()) {
        QLOG_WARN() << "SIGHUP ignored: the reader is being updated";
        return;
    }
    QLOG_INFO() << "Stopping on" << qUtf8Printable(signal);
    // First, as this may run inside a page's modal box: the box's loop ends with all
    // others, and the page, seeing the program stop, leaves without acting on it.
    if (Application* app = Application::GetInstance())
        app->stop(kSignalExitBase + signalNumber);
    else
        QCoreApplication::exit(kSignalExitBase + signalNumber);
    if (!wizard)
        return; // the advisory lock's warning box: no wizard, so no device side was started
    if (FwUpdateMgr* manager = getOrCreateManager()) {
        detachPages(manager);
        endAttempt(manager, signal);
        // A download of the ended attempt stops and its worker is joined; then the
        // device side stops, which joins its threads and frees the reader lock files.
        if (FWUpdateLib* transport = CreateFWUpdateLib(nullptr, nullptr))
            transport->stopDownloadWorker();
        manager->stopHid();
    }
}

} // namespace ryn
