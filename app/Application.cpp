/*
 * The process-wide application object: CreateInstance makes it once and registers it as the pages'
 * AppContext, and its constructor collects start problems and warnings while preparing the lock
 * folder, the advisory lock state and the upgrade mutex. startWizard builds and shows the main
 * window, loadLanguageTranslator swaps translators and layout direction. stop() records the first
 * exit status and ends the event loops; exec, waitSeconds and showAdvisoryLockHeld read that
 * status, so a stop signal decides the exit code and cuts waits short.
 */
#include "Application.h"

#include "base/QsLog.h"
#include "QtSingleApplication.h"
#include "deviceaccess/AdvisoryLock.h"
#include "base/TimeScale.h"
#include "ui/KIVWizard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

const char* const Application::UpgradeMutexName = "Global\\TarsinFirmwareUpgradeLock";

namespace {
// Set once each: g_application by CreateInstance, g_singleApp by the constructor, which may leave
// it null.
Application* g_application = nullptr;
QtSingleApplication* g_singleApp = nullptr;
} // namespace

Application* Application::CreateInstance(QtSingleApplication* singleApp)
{
    if (!g_application) {
        g_application = new Application(singleApp); // never deleted
        AppContext::setInstance(g_application);
    }
    return g_application;
}

Application* Application::GetInstance()
{
    // The FATAL line is logged but the null pointer is still returned; stopOnSignal checks for it
    // and exits the loop directly.
    if (!g_application)
        QLOG_FATAL() << "Using instance before it is created";
    return g_application;
}

Application::Application(QtSingleApplication* singleApp)
{
    g_singleApp = singleApp;
    // The lock folder lives under /run/lock, which is emptied at boot: make it
    // before its first use. Without it the program runs without lock files.
    QString problem;
    if (!createLockDir(&problem))
        m_startProblems << problem;
    // m_hasAppLock starts true and turns false only here.
    if (isAdvisoryLockSet()) {
        QLOG_DEBUG() << "Some other copy of the app has the lock";
        m_hasAppLock = false;
    }
    // Files another user planted or leased are not held: the locks hold here only.
    const QString advisoryProblem = advisoryLockProblem();
    if (!advisoryProblem.isEmpty())
        m_startWarnings << advisoryProblem + QStringLiteral("; the advisory lock holds within this program only");
    std::string mutexProblem;
    // A null handle is a start problem and blocks upgrades; a handle that comes back with text in
    // mutexProblem is only a warning, since it works within this process.
    m_upgradeMutex = platform_ipc::CreateIPCLock(UpgradeMutexName, &mutexProblem);
    if (!m_upgradeMutex) {
        m_upgradeMutexProblem = QString::fromLocal8Bit(mutexProblem.c_str());
        m_startProblems << QStringLiteral("Unable to create the upgrade mutex %1: %2; no upgrade can start")
                               .arg(QLatin1String(UpgradeMutexName), m_upgradeMutexProblem);
    } else if (!mutexProblem.empty()) {
        m_startWarnings << QString::fromLocal8Bit(mutexProblem.c_str())
                               + QStringLiteral("; the upgrade mutex holds within this program only");
    }
}

int Application::showAdvisoryLockHeld()
{
    // No language is chosen yet: the texts show as written here.
    QMessageBox box(QMessageBox::Warning, tr("Reader Software Update"),
                    tr("The wizard did not start: another program holds its lock file %1.")
                        .arg(QDir::toNativeSeparators(advisoryLockPath())),
                    QMessageBox::Ok);
    box.setInformativeText(tr("Another copy of the wizard may be running, or another program that uses the "
                              "readers. Close that program or wait until it has finished, then start the "
                              "wizard again."));
    box.exec();
    // 0 when the person closed the box; the status stop() recorded when a stop signal ended the
    // box's loop.
    return m_stopStatus.value_or(0);
}

void Application::startWizard(bool autoUpgrade)
{
    applyStyleSheet();
    m_buildText = QString::fromLatin1(BuildText);
    QCoreApplication::setApplicationVersion(m_buildText);

    // With no factory, or one that returns null, the bare frame with only Cancel is shown.
    KIVWizard* wizard = m_wizardFactory ? m_wizardFactory(autoUpgrade) : nullptr;
    if (!wizard) {
        // The frame alone, with nothing but Cancel.
        wizard = new KIVWizard(nullptr, Qt::FramelessWindowHint);
        wizard->setMoveEnabled(true);
        wizard->setButtonLayout({KIVWizard::Stretch, KIVWizard::CancelButton});
    }
    m_mainWindow = wizard;

    // Top-left is the screen centre minus the window's centre: a 1920x1080 screen at the origin
    // (centre 959,539) and a 600x400 window (centre 299,199) give (660,340).
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center() - wizard->rect().center();
    wizard->move(centre);
    wizard->show();
    if (g_singleApp)
        g_singleApp->setActivationWindow(wizard, true);
    if (QWindow* handle = wizard->windowHandle())
        handle->setIcon(QIcon(QStringLiteral(":/images/archive_exe.ico")));
}

void Application::applyStyleSheet()
{
    QFile file(QStringLiteral(":/stylesheet.qss"));
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // The text ends at the first NUL byte, if any, before UTF-8 decoding; a resource that cannot
    // be opened gives an empty sheet.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    qApp->setStyleSheet(QString::fromUtf8(bytes));
}

void Application::loadLanguageTranslator(QString locale, QString troubleshootingLink, QString additionalInfoLink)
{
    m_troubleshootingLink = troubleshootingLink;
    m_additionalInfoLink = additionalInfoLink;
    // The application's translator goes in before the tr() calls below, so the direction and
    // display name come from the new language.
    installAppTranslator(locale);
    installQtTranslator(locale);

    // Mirrored only when the translation asks for it.
    const bool rtl = tr("QT_LAYOUT_DIRECTION").compare(QLatin1String("RTL"), Qt::CaseInsensitive) == 0;
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QGuiApplication::setApplicationDisplayName(tr("STR_AppDisplayName"));
    emit languagesLoaded();
}

bool Application::installAppTranslator(const QString& locale)
{
    const QString resource = QStringLiteral("ryn_") + locale + QStringLiteral(".qm");
    const QString folder = QCoreApplication::applicationDirPath();
    auto* translator = new QTranslator;
    translator->setObjectName(QStringLiteral("app translator"));
    // The compiled-in resource is tried first, then the program's folder; on failure the previous
    // translator, locale and default locale stay in place.
    if (!translator->load(QStringLiteral(":/") + resource) && !translator->load(resource, folder)) {
        QLOG_ERROR() << "Unable to load language" << qUtf8Printable(locale) << "file" << qUtf8Printable(resource)
                     << "from" << qUtf8Printable(folder) << "or" << qUtf8Printable(folder);
        delete translator;
        return false;
    }
    QLOG_DEBUG() << "Success loading language" << qUtf8Printable(resource);
    m_locale = QLocale(locale);
    QLocale::setDefault(m_locale);
    // The old translator is removed only after the new one loaded, so a failed switch keeps the
    // current language.
    if (m_appTranslator) {
        QCoreApplication::removeTranslator(m_appTranslator);
        delete m_appTranslator;
    }
    QCoreApplication::installTranslator(translator);
    m_appTranslator = translator;
    return true;
}

void Application::installQtTranslator(const QString& locale)
{
    // Qt's own translator is dropped before loading, so a locale without a qt_ file leaves no
    // translation from the previous language.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator);
        delete m_qtTranslator;
        m_qtTranslator = nullptr;
    }
    auto* translator = new QTranslator;
    if (translator->load(QStringLiteral("qt_") + locale, QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        m_qtTranslator = translator;
    } else {
        delete translator;
    }
}

void Application::waitSeconds(int seconds)
{
    // A monotonic deadline; the event loop sleeps until an event or the deadline.
    const QDeadlineTimer deadline(ryn::scaled(std::chrono::seconds(seconds)));
    // A stopped program's loops end at once: waiting on would spin until the deadline.
    while (!deadline.hasExpired() && !m_stopStatus) {
        // Each pass runs a fresh loop ended by the timer or by QCoreApplication::exit; the while
        // condition then checks both the deadline and the stop status again.
        QEventLoop loop;
        // Milliseconds left: a 3-second wait with no scaling starts at about 3000.
        QTimer::singleShot(static_cast<int>(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

int Application::exec()
{
    const int status = QCoreApplication::exec();
    // A status from stop() takes precedence over the one the loop returned.
    return m_stopStatus.value_or(status);
}

void Application::stop(int status)
{
    // Only the first stop counts: a second signal keeps the first status.
    if (m_stopStatus)
        return;
    m_stopStatus = status;
    QCoreApplication::exit(status);
}

void Application::activateWindow()
{
    // A hidden main window is shown before the single-instance object raises and activates it.
    if (m_mainWindow && !m_mainWindow->isVisible())
        m_mainWindow->show();
    if (g_singleApp)
        g_singleApp->activateWindow();
}
