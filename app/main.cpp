// The wizard program: logging, the command line (its queries answer before any
// lock or window exists, without a display), single instance, the wizard window,
// and keeping the computer awake while the event loop runs.

#include "Application.h"
#include "base/QsLog.h"
#include "base/QsLogDest.h"
#include "QtSingleApplication.h"
#include "SignalShutdown.h"
#include "SignalWatcher.h"
#include "base/SystemUtils.h"
#include "deviceaccess/AdvisoryLock.h"
#include "UpgradeLink.h"
#include "base/TimeScale.h"
#include "reporting/StatusPaths.h"
#include "resources/RynResources.h"
#include "ui/pages/Wizard.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const kBuildOptions = "Options , config directory (161)";
const qint64 kLogMaxBytes = 1000000;
const int kLogBackups = 2;
const int kWakeTimeoutMs = 5000;

// Registers the log file and the debug output; returns the path of the log file
// actually written, empty when there is none (no usable folder, or a file under the
// log's name that is not the user's own: the file destination says why on stderr).
QString addLogDestinations(const QString& logPath, const QString& folderProblem)
{
    auto& logger = QsLogging::LogManager::instance();
    QsLogging::DestinationPtr file;
    if (!logPath.isEmpty())
        file = QsLogging::makeFileDestination(logPath, true, kLogMaxBytes, kLogBackups);
    if (file && file->isValid())
        logger.addDestination(file);
    logger.addDestination(QsLogging::makeDebugOutputDestination());
    if (logPath.isEmpty())
        QLOG_ERROR() << qUtf8Printable(QStringLiteral("No usable folder for the log (%1): it goes to standard error only")
                                           .arg(folderProblem));
    else if (!file->isValid())
        QLOG_ERROR() << qUtf8Printable(
            QStringLiteral("Cannot use the log file %1: the log goes to standard error only").arg(logPath));
    return file && file->isValid() ? logPath : QString();
}

QString versionText(const QString& logPath)
{
    QString text;
    QTextStream out(&text);
    out << Qt::endl;
    out << "Version      : " << Application::BuildText << Qt::endl;
    out << "Build options: " << kBuildOptions << Qt::endl;
    out << "Log file     : " << logPath << Qt::endl;
    return text;
}

void printEvaluation(const QString& result)
{
    std::fputs(result.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// The program's options. The version text, which the help text also shows above
// the options, ends with the log file's path.
class CommandLine
{
public:
    explicit CommandLine(const QString& logPath)
    {
        const QString description = versionText(logPath);
        m_parser.setApplicationDescription(description);
        QCoreApplication::setApplicationVersion(description);
        m_parser.addHelpOption();
        m_parser.addVersionOption();
        m_parser.addOption(m_opt);
        m_parser.addOption(m_sequence);
    }

    // Reads the arguments; needs no application object.
    void parse(int argc, char** argv)
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        m_parsed = m_parser.parse(arguments);
    }

    // -o, --help, --help-all or --version on a command line without an option
    // error: answered without a window.
    bool isQuery() const
    {
        return m_parsed
               && (m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))
                   || m_parser.isSet(QStringLiteral("version")) || !version().isEmpty());
    }
    bool asksForAllHelp() const { return m_parsed && m_parser.isSet(QStringLiteral("help-all")); }

    // An option the parser does not know, or one without its value. It may be one
    // of Qt's own, which only the application object knows and takes off.
    bool hasOptionError() const { return !m_parsed; }

    // Reads app's arguments again; answers --help, --version and an option error
    // and ends the process then.
    void answerParserQueries(const QCoreApplication& app) { m_parser.process(app); }

    QString version() const { return m_parser.value(m_opt); }       // -o: the version to evaluate
    QString sequence() const { return m_parser.value(m_sequence); } // -s: the report's sequence number

private:
    QCommandLineParser m_parser;
    const QCommandLineOption m_opt{{QStringLiteral("o"), QStringLiteral("opt")},
                                   QStringLiteral("Evalulate version against regular expression table"),
                                   QStringLiteral("version")};
    const QCommandLineOption m_sequence{{QStringLiteral("s"), QStringLiteral("sequence")},
                                        QStringLiteral("Sequence number to send in report"),
                                        QStringLiteral("sequence")};
    bool m_parsed = false;
};

// Whether the window's application object can reach a window system: one is named
// (QT_QPA_PLATFORM, Qt's -platform option), or X11's display is set for Qt's
// default. Without one that object ends the process in Qt's fatal error.
bool windowSystemNamed(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "-platform") == 0 || std::strcmp(argument, "--platform") == 0;
    });
}

// A value that is no number is stored as 0, with a warning that names it.
void storeSequence(const QString& number)
{
    if (number.isEmpty())
        return;
    bool isNumber = false;
    const int sequence = number.toInt(&isNumber);
    if (!isNumber)
        QLOG_WARN() << qUtf8Printable(QStringLiteral("Sequence number '%1' is not a number; 0 is used").arg(number));
    QString error;
    if (!ryn::setReportSequence(sequence, &error))
        QLOG_ERROR() << "Cannot store the sequence number:" << qUtf8Printable(error);
}

// The welcome page takes the upgrade mutex on this thread and keeps it to the end.
// A mutex it never took (another program held it) is neither released nor reported.
void releaseUpgradeMutex(const Application* application)
{
    const auto* wizard = qobject_cast<const Wizard*>(application->mainWindow());
    if (!wizard || !wizard->holdsUpgradeMutex())
        return;
    if (!platform_ipc::ReleaseIPCLock(application->upgradeMutex()))
        QLOG_ERROR() << "Unable to unlock" << static_cast<void*>(application->upgradeMutex());
}

} // namespace

int main(int argc, char** argv)
{
    QsLogging::LogManager::instance().setLevel(QsLogging::InfoLevel);
    rynInitResources();

    QString folderProblem;
    const QString logPath = addLogDestinations(getLogFilePath(&folderProblem), folderProblem);
    if (!logPath.isEmpty())
        QLOG_INFO() << "Logging to" << qUtf8Printable(logPath);
    if (*ryn::timeScaleProblem())
        QLOG_WARN() << ryn::timeScaleProblem();

    // The queries (-o, --help, --help-all, --version) answer first, whatever else runs
    // and with or without a display: they test and take no lock and show no window or box.
    CommandLine commandLine(logPath);
    commandLine.parse(argc, argv);
    // Qt's own options are known only to the window's application object, which
    // takes them off argv; the command line is read again after it. A query needs
    // no window system, and neither does an option error when there is none to reach
    // (the parser then refuses Qt's window options too).
    std::unique_ptr<QCoreApplication> queryApp;
    std::unique_ptr<QtSingleApplication> windowApp;
    if (commandLine.asksForAllHelp()) {
        // Qt lists its window options only with a window's application object; the
        // list is the same on every platform, so the offscreen one needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        windowApp = std::make_unique<QtSingleApplication>(QStringLiteral("001"), argc, argv);
    } else if (commandLine.isQuery() || (commandLine.hasOptionError() && !windowSystemNamed(argc, argv))) {
        queryApp = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        windowApp = std::make_unique<QtSingleApplication>(QStringLiteral("001"), argc, argv);
    }
    commandLine.answerParserQueries(queryApp ? *queryApp : *windowApp);
    if (!commandLine.version().isEmpty()) {
        QString result, error;
        if (ryn::evaluateVersionOption(commandLine.version(), &result, &error)) {
            QLOG_INFO() << "Result =" << qUtf8Printable(result);
            printEvaluation(result);
        } else {
            QLOG_ERROR() << "Version evaluation failed:" << qUtf8Printable(error);
        }
        return 0;
    }

    QtSingleApplication& app = *windowApp;
    app.startGuard();
    Application* application = Application::CreateInstance(&app);
    application->setLogPath(logPath); // what the status report reads and the dialog shows
    if (!app.guardProblem().isEmpty())
        QLOG_WARN() << qUtf8Printable(app.guardProblem());
    if (!app.listenProblem().isEmpty())
        QLOG_ERROR() << qUtf8Printable(app.listenProblem());
    for (const QString& problem : application->startProblems())
        QLOG_ERROR() << qUtf8Printable(problem);
    for (const QString& warning : application->startWarnings())
        QLOG_WARN() << qUtf8Printable(warning);

    if (app.sendMessage(QStringLiteral("wake"), ryn::scaledMs(kWakeTimeoutMs))) {
        QLOG_INFO() << "Send the message so someone else is out there";
        return 0;
    }

    // From here on SIGHUP, SIGINT and SIGTERM end the program in order, also while
    // the advisory lock's warning box waits.
    SignalWatcher signalWatcher;
    signalWatcher.start();
    QObject::connect(&signalWatcher, &SignalWatcher::received, [application](int signalNumber) {
        ryn::stopOnSignal(signalNumber, qobject_cast<const Wizard*>(application->mainWindow()));
    });

    if (!application->hasAppLock()) {
        QLOG_WARN() << qUtf8Printable(
            QStringLiteral("Another program holds the advisory lock %1: another copy of the wizard runs, exiting")
                .arg(advisoryLockPath()));
        QLOG_INFO() << "Another copy of the app already running, exiting";
        const int status = application->showAdvisoryLockHeld(); // the person who started it reads no log
        QLOG_INFO() << "Exit status" << status;
        return status;
    }
    storeSequence(commandLine.sequence());

    application->setWizardFactory([](bool autoUpgrade) { return new Wizard(nullptr, autoUpgrade); });
    application->startWizard(false);
    QLOG_INFO() << "Application Version:" << qUtf8Printable(QCoreApplication::applicationVersion());
    QLOG_INFO() << kBuildOptions;

    disableIdleSleep(QStringLiteral("Kestor Firmware upgrade in progress"));
    const int status = application->exec();
    enableIdleSleep();
    QLOG_DEBUG() << "App exiting and releasing";
    releaseUpgradeMutex(application);
    QLOG_INFO() << "Exit status" << status;
    return status;
}
