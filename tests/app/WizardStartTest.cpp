// The wizard program as a process: single instance, advisory lock, command line.
// Every copy runs with this test's private HOME, TMPDIR and ZIV_* folders.

#include "LockHolderProcess.h"

#include "LeaseHolder.h"
#include "LockProbe.h"
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <memory>

namespace {

QString root() { return QString::fromStdString(ryn::test::testRoot()); }

// The temporary folder of the copies started next: a fresh one for every case (see
// WizardStart::SetUp), as the log, the single-instance lock and its socket live there.
QString& tempFolder()
{
    static QString folder;
    return folder;
}

QString logPath() { return tempFolder() + QStringLiteral("/KIV_RYN.log"); }

QString logText()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Polls the log of the external processes until it holds text count times.
bool waitForLog(const QString& text, int count = 1, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (logText().count(text) < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// With a wrapper the wizard runs under setpriv with those options.
std::unique_ptr<QProcess> startWizard(const QStringList& arguments, const QStringList& extraEnv = {},
                                      const QStringList& wrapper = {})
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnv)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    // No system bus: idle-sleep control must give up at once, as in CI.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + root() + QStringLiteral("/nobus"));
    env.insert(QStringLiteral("TMPDIR"), tempFolder());
    process->setProcessEnvironment(env);
    if (wrapper.isEmpty())
        process->start(QStringLiteral(RYN_WIZARD_PATH), arguments);
    else
        process->start(QStringLiteral("setpriv"), wrapper + QStringList{QStringLiteral("--"), QStringLiteral(RYN_WIZARD_PATH)} + arguments);
    process->waitForStarted(10000);
    return process;
}

struct Finished {
    int exitCode;
    QString out;
};

Finished waitToEnd(std::unique_ptr<QProcess> process, int timeoutMs)
{
    if (!process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished();
        return {-1, QString()};
    }
    const bool normal = process->exitStatus() == QProcess::NormalExit;
    return {normal ? process->exitCode() : -2, QString::fromLocal8Bit(process->readAllStandardOutput())};
}

Finished runToEnd(const QStringList& arguments, const QStringList& extraEnv = {}, int timeoutMs = 30000)
{
    return waitToEnd(startWizard(arguments, extraEnv), timeoutMs);
}

// As `env -i`: the wizard sees only `variables` ("NAME=value"), the test's own
// folders and the sanitizers' settings of this run, nothing else (no display).
Finished runWithOnly(const QStringList& arguments, const QStringList& variables)
{
    QStringList env{QStringLiteral("-i"), QStringLiteral("TMPDIR=") + tempFolder()};
    for (const char* name : {"ZIV_LOCK_DIR", "ZIV_IPC_DIR", "ZIV_SYSFS_ROOT", "ZIV_DEV_ROOT", "RYN_TIME_SCALE",
                             "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            env << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    }
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("env"), env + variables + QStringList{QStringLiteral(RYN_WIZARD_PATH)} + arguments);
    process->waitForStarted(10000);
    return waitToEnd(std::move(process), 30000);
}

void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished(10000);
}

// Another open file description holds the file's lock range.
bool lockHeldElsewhere(const QString& path)
{
    return ryn::test::lockRangeHeld(path).value_or(false);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The log lines at a level ("ERROR", "WARN") that contain text.
int linesAt(const char* level, const QString& text)
{
    int count = 0;
    for (const QString& line : logText().split(QLatin1Char('\n')))
        count += line.startsWith(QLatin1String(level) + QLatin1Char(' ')) && line.contains(text);
    return count;
}

int errorLines(const QString& text) { return linesAt("ERROR", text); }

// A local socket that answers "ack" to whatever connects, as a running copy would.
class AnsweringSocket
{
public:
    explicit AnsweringSocket(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path) - 1);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 4) == 0;
        m_thread = std::thread([this] {
            for (int client; (client = ::accept(m_fd, nullptr, nullptr)) >= 0; ::close(client)) {
                char buffer[256];
                if (::read(client, buffer, sizeof(buffer)) > 0 && ::write(client, "ack", 3) == 3)
                    ++m_answered;
            }
        });
    }
    ~AnsweringSocket()
    {
        ::shutdown(m_fd, SHUT_RDWR); // ends the accept
        m_thread.join();
        ::close(m_fd);
    }
    bool listening() const { return m_listening; }
    int answered() const { return m_answered; }

private:
    int m_fd = -1;
    bool m_listening = false;
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// The queries and what each prints on standard output (null: an option error).
struct Query {
    QStringList args;
    const char* answer;
};
const Query kQueries[] = {{{"-o", "2.2.9"}, "New version        : [2.4.8]"},
                          {{"--help"}, "Evalulate version against regular expression table"},
                          {{"--version"}, "Version      : Build (1.0.1035)"},
                          // Qt's window options too, though no window is made.
                          {{"--help-all"}, "--platform <platformName[:options]>"},
                          {{"--bogus"}, nullptr},
                          // Qt's own window options are still taken.
                          {{"-platform", "offscreen", "-o", "2.2.9"}, "New version        : [2.4.8]"}};

void expectAnswered(const Query& q, const Finished& run, const QString& what)
{
    if (q.answer) {
        EXPECT_EQ(run.exitCode, 0) << qPrintable(what);
        EXPECT_TRUE(run.out.contains(QLatin1String(q.answer))) << qPrintable(what) << qPrintable(run.out);
    } else {
        EXPECT_GT(run.exitCode, 0) << qPrintable(what) << ": an option error is refused";
    }
}

const char* const kShown = "Options , config directory (161)";
const char* const kBuild = "Build (1.0.1035) 141 (f57b3a606121584b44e47ffb92b39180cd0dff1e)";

// An X server of this test's own (Xvfb picks a free display and writes its number
// on standard output); empty display() when there is none to start.
class XServer
{
public:
    XServer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        QByteArray number;
        while (!number.endsWith('\n') && m_process.waitForReadyRead(30000))
            number += m_process.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            stop(m_process);
        else
            m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        m_process.terminate(); // it removes its socket and lock file in /tmp
        if (!m_process.waitForFinished(10000))
            stop(m_process);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

// The cases share one process when the test program runs as a whole: each starts
// its copies in a temporary folder of its own, so no case reads another's log or
// meets another's instance.
class WizardStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int caseNumber = 0;
        tempFolder() = root() + QStringLiteral("/tmp/case") + QString::number(++caseNumber);
        ASSERT_TRUE(QDir().mkpath(tempFolder()));
    }
};

TEST_F(WizardStart, LogsTheStartSequenceAndASecondCopyWakesTheFirst)
{
    auto first = startWizard({});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(logText());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("main Logging to %1").arg(logPath())));
    EXPECT_TRUE(log.contains(QStringLiteral("main Application Version: %1").arg(QLatin1String(kBuild))));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO  ")));
    EXPECT_TRUE(log.contains(QStringLiteral("main ") + QLatin1String(kShown)));

    const Finished second = runToEnd({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(logText().contains(QLatin1String("main Send the message so someone else is out there")));
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(WizardStart, DeepTemporaryFolderStillFindsTheFirstCopy)
{
    tempFolder() += QLatin1Char('/') + QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e'));
    ASSERT_TRUE(QDir().mkpath(tempFolder())); // too long for a socket path
    auto first = startWizard({});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(logText());
    EXPECT_EQ(runToEnd({}).exitCode, 0);
    EXPECT_TRUE(logText().contains(QLatin1String("Send the message so someone else is out there")));
    stop(*first);
}

TEST_F(WizardStart, AfterSigkillOfTheFirstCopyTheNextStartIsPrimary)
{
    auto first = startWizard({});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown)));
    stop(*first); // SIGKILL: lock and socket file are left as they were

    auto next = startWizard({});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown), 2)) << qPrintable(logText());
    EXPECT_EQ(next->state(), QProcess::Running);
    EXPECT_EQ(runToEnd({}).exitCode, 0); // and it answers the following copy
    EXPECT_TRUE(logText().contains(QLatin1String("Send the message so someone else is out there")));
    stop(*next);
}

// The wizard's window never comes; the box that tells the person why (its text:
// ApplicationTest) waits for them. A stop signal while it waits ends the program in
// order with 128 + the signal's number, as it ends the wizard; a copy that did not
// wait in the box would have ended with 0 before the signal was read.
TEST_F(WizardStart, AdvisoryLockHeldElsewhereEndsTheStart)
{
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("kiv_ryn_advisory")));
    const struct {
        int number;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
    for (const auto& c : cases) {
        QFile::remove(logPath());
        auto run = startWizard({});
        // Written after the signals are watched, just before the box shows.
        ASSERT_TRUE(waitForLog(QStringLiteral("main Another copy of the app already running, exiting")))
            << c.name << qPrintable(logText());
        ASSERT_EQ(::kill(static_cast<pid_t>(run->processId()), c.number), 0);
        ASSERT_TRUE(run->waitForFinished(10000)) << c.name;
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << c.name << ": ended by the signal's default action";
        EXPECT_EQ(run->exitCode(), 128 + c.number) << c.name;
        const QString log = logText();
        const QString warning = QStringLiteral("main Another program holds the advisory lock "
                                               "%1/locks/kiv_ryn_advisory: another copy of the wizard runs, exiting")
                                    .arg(root());
        EXPECT_EQ(linesAt("WARN", warning), 1) << c.name << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("Stopping on %1").arg(QLatin1String(c.name)))) << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("main Exit status %1").arg(128 + c.number))) << qPrintable(log);
        EXPECT_EQ(linesAt("ERROR", QString()), 0) << c.name << qPrintable(log);
        EXPECT_FALSE(log.contains(QLatin1String(kShown))) << c.name;
    }
}

// -o, --help and --version answer and end whatever else runs: they test and take
// no lock, so another program's advisory lock shows them no box, a running copy is
// not woken in their place, and nothing is made for the locks. Each query ends
// while the other program still holds its locks: it waited for none of them.
TEST_F(WizardStart, QueriesAnswerAtOnceWhateverElseRuns)
{
    const QString advisory = root() + QStringLiteral("/locks/kiv_ryn_advisory");
    const QString freshLocks = root() + QStringLiteral("/query-locks");
    const QString freshIpc = root() + QStringLiteral("/query-ipc");
    const QString instanceLock = QStringLiteral("/ryn_wizard-001-%1.lock").arg(::getuid());
    enum Other { AdvisoryLockHolder, RunningCopy, Nothing };
    const char* const otherName[] = {"another program's advisory lock", "a running copy", "nothing else"};
    for (const Other other : {AdvisoryLockHolder, RunningCopy, Nothing}) {
        SetUp();
        LockHolderProcess holder;
        std::unique_ptr<QProcess> first;
        QStringList env;
        if (other == AdvisoryLockHolder) {
            ASSERT_TRUE(holder.start(QStringLiteral("kiv_ryn_advisory")));
        } else if (other == RunningCopy) {
            first = startWizard({});
            ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(logText());
        } else {
            env << QStringLiteral("ZIV_LOCK_DIR=") + freshLocks << QStringLiteral("ZIV_IPC_DIR=") + freshIpc;
        }
        for (const Query& q : kQueries) {
            const QString what =
                QStringLiteral("%1 with %2").arg(q.args.join(QLatin1Char(' ')), QLatin1String(otherName[other]));
            const Finished run = runToEnd(q.args, env);
            if (run.exitCode == -1) {
                ADD_FAILURE() << qPrintable(what) << ": never ended";
                continue;
            }
            if (other != Nothing) {
                EXPECT_TRUE(lockHeldElsewhere(advisory)) << qPrintable(what) << ": the other program let go first";
                EXPECT_TRUE(other != RunningCopy || first->state() == QProcess::Running) << qPrintable(what);
            }
            expectAnswered(q, run, what);
        }
        const QString log = logText();
        EXPECT_TRUE(log.contains(QLatin1String("main Result = "))) << otherName[other] << qPrintable(log);
        EXPECT_FALSE(log.contains(QLatin1String("Another copy of the app already running"))) << otherName[other];
        EXPECT_FALSE(log.contains(QLatin1String("Send the message so someone else is out there"))) << otherName[other];
        if (other == RunningCopy) {
            EXPECT_EQ(first->state(), QProcess::Running);
            stop(*first);
        }
        if (other == Nothing) {
            EXPECT_FALSE(QFile::exists(tempFolder() + instanceLock));
            EXPECT_FALSE(QFile::exists(freshLocks));
            EXPECT_FALSE(QFile::exists(freshIpc));
        }
    }
}

// A script, ssh or cron runs the queries with no display at all (env -i): each
// answers as it does with one (an option error is refused all the same), and
// nothing is made in the home, no documents folder for -o either.
TEST_F(WizardStart, QueriesNeedNoDisplay)
{
    for (const Query& q : kQueries) {
        QString answers[2];
        for (const bool display : {true, false}) {
            const QString what = q.args.join(QLatin1Char(' ')) + (display ? " with a display" : " without a display");
            const QString home = ryn::test::freshFolder(QStringLiteral("query-home"));
            const QStringList env{QStringLiteral("HOME=") + home};
            const Finished run = display ? runToEnd(q.args, env) : runWithOnly(q.args, env);
            expectAnswered(q, run, what);
            const QStringList made =
                QDir(home).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
            EXPECT_TRUE(made.isEmpty()) << qPrintable(what) << " made " << qPrintable(made.join(QLatin1Char(' ')));
            answers[display] = run.out;
        }
        EXPECT_EQ(answers[false].toStdString(), answers[true].toStdString())
            << qPrintable(q.args.join(QLatin1Char(' ')));
    }
}

// Another user's file at the advisory lock's name that this user cannot lock is
// held by nobody: the wizard says which file and why, and shows its window.
TEST_F(WizardStart, PlantedAdvisoryFileIsHeldByNobodyAndTheWizardRuns)
{
    const struct {
        const char* what;
        bool fifo;
        const char* reason;
    } cases[] = {{"a FIFO", true, "is not a regular file"},
                 {"another user's 0600 file", false, "Permission denied"}};
    for (const auto& c : cases) {
        SetUp();
        const QString locks = tempFolder() + QStringLiteral("/locks");
        ASSERT_TRUE(QDir().mkpath(locks));
        const QByteArray file = QFile::encodeName(locks + QStringLiteral("/kiv_ryn_advisory"));
        QStringList wrapper;
        if (c.fifo) {
            ASSERT_EQ(0, ::mkfifo(file.constData(), 0600));
        } else {
            ryn::test::writeFile(QFile::decodeName(file), QByteArray());
            ASSERT_EQ(0, ::chmod(file.constData(), 0600));
            if (::geteuid() == 0) {
                // Root gives the file away and runs the wizard as a user would meet it.
                ASSERT_EQ(0, ::chown(file.constData(), 65534, 65534));
                wrapper = QStringList{QStringLiteral("--inh-caps=-all"), QStringLiteral("--bounding-set=-all")};
            } else {
                ASSERT_EQ(0, ::chmod(file.constData(), 0)); // a user can give no file away
            }
        }
        auto wizard = startWizard({}, {QStringLiteral("ZIV_LOCK_DIR=") + locks}, wrapper);
        ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << c.what << qPrintable(logText());
        EXPECT_EQ(wizard->state(), QProcess::Running) << c.what;
        EXPECT_EQ(linesAt("WARN", QStringLiteral("main Cannot use lock file '%1': %2; the advisory lock holds within "
                                                  "this program only")
                                       .arg(QFile::decodeName(file), QLatin1String(c.reason))),
                  1)
            << c.what << qPrintable(logText());
        EXPECT_FALSE(logText().contains(QLatin1String("Another copy of the app already running")));
        stop(*wizard);
    }
}

// Another user's program leases the advisory file and the upgrade mutex's file and
// ignores the request to break the leases: the wizard waits for neither (each
// open would wait 45 s, after which the kernel takes the lease away), says which
// files it cannot use, and can start an upgrade.
TEST_F(WizardStart, LeasedLockFilesNeitherStallNorStopTheStart)
{
    const QString locks = tempFolder() + QStringLiteral("/locks");
    const QString ipc = tempFolder() + QStringLiteral("/ipc");
    ASSERT_TRUE(QDir().mkpath(locks) && QDir().mkpath(ipc));
    const QString advisory = locks + QStringLiteral("/kiv_ryn_advisory");
    const QString mutex = ipc + QStringLiteral("/Global_TarsinFirmwareUpgradeLock");
    const std::vector<std::string> leased = {QFile::encodeName(advisory).toStdString(),
                                             QFile::encodeName(mutex).toStdString()};
    ryn::test::LeaseHolder holder(leased);
    ASSERT_TRUE(holder.holds());
    auto wizard = startWizard({}, {QStringLiteral("ZIV_LOCK_DIR=") + locks, QStringLiteral("ZIV_IPC_DIR=") + ipc});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(logText());
    for (const std::string& path : leased)
        EXPECT_TRUE(ryn::test::leaseStands(path)) << path << ": the window waited for its lease to break";
    stop(*wizard);

    for (const QString& line : {QStringLiteral("main Cannot use lock file '%1': is leased by another program; the "
                                               "advisory lock holds within this program only")
                                    .arg(advisory),
                                QStringLiteral("main Cannot use lock file '%1': is leased by another program; the "
                                               "upgrade mutex holds within this program only")
                                    .arg(mutex)})
        EXPECT_EQ(linesAt("WARN", line), 1) << qPrintable(line) << qPrintable(logText());
    // The welcome page took the upgrade mutex as it opened.
    EXPECT_FALSE(logText().contains(QLatin1String("Failed to get VRT lock")));
    EXPECT_FALSE(logText().contains(QLatin1String("no upgrade can start")));
}

TEST_F(WizardStart, VersionOptionPrintsTheBuildText)
{
    const Finished run = runToEnd({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Version      : ") + QLatin1String(kBuild))) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Build options: Options , config directory (161)")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("Log file     : ") + logPath()));
}

TEST_F(WizardStart, OptOptionEvaluatesWithoutAWindow)
{
    for (const QStringList& args : {QStringList{"-o", "2.2.9"}, QStringList{"--opt", "9.9.9"},
                                    QStringList{"-o", "2.2.9", "-s", "17"}}) {
        QFile::remove(logPath());
        const Finished run = runToEnd(args);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(args.join(' '));
        EXPECT_FALSE(run.out.trimmed().isEmpty()) << qPrintable(args.join(' '));
        EXPECT_TRUE(logText().contains(QLatin1String("main Result = "))) << qPrintable(logText());
        EXPECT_FALSE(logText().contains(QLatin1String(kShown)));
        EXPECT_FALSE(logText().contains(QLatin1String("Report sequence number"))) << "-o alone runs";
    }
}

// The manager stores the number, and the wizard opens. A value that is no number
// (nor one that fits) is stored as 0 and named in a warning.
TEST_F(WizardStart, SequenceOptionIsStoredAndOpensTheWizard)
{
    const struct {
        QStringList args;
        const char* stored;
        bool warned;
    } cases[] = {{{"-s", "17"}, "Report sequence number 17", false},
                 {{"--sequence", "abc"}, "Report sequence number 0", true},
                 {{"-s", "1.5"}, "Report sequence number 0", true},
                 {{"-s", "12345678901234567890"}, "Report sequence number 0", true}};
    for (const auto& c : cases) {
        QFile::remove(logPath());
        auto run = startWizard(c.args);
        ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(c.args.join(' '));
        const QString log = logText();
        EXPECT_EQ(log.count(QLatin1String("Report sequence number")), 1) << qPrintable(log);
        EXPECT_TRUE(log.contains(QLatin1String(c.stored))) << qPrintable(log);
        EXPECT_FALSE(log.contains(QLatin1String("ERROR"))) << qPrintable(log);
        const QString warning =
            QStringLiteral("storeSequence Sequence number '%1' is not a number; 0 is used").arg(c.args.last());
        EXPECT_EQ(linesAt("WARN", warning), c.warned ? 1 : 0) << qPrintable(log);
        EXPECT_EQ(linesAt("WARN", QStringLiteral("Sequence number")), c.warned ? 1 : 0) << qPrintable(log);
        stop(*run);
    }
}

// Qt takes its own options off the command line before the program reads it: each
// starts the window, and a query beside one answers. Some only X11's platform knows.
TEST_F(WizardStart, QtOwnOptionsStartTheWindowAndLetAQueryAnswer)
{
    XServer x;
    const struct {
        QStringList args;
        bool x11;
    } cases[] = {{{"-testability"}, false},
                 {{"-qdevel"}, false},
                 {{"-name", "x"}, true},
                 {{"-nograb"}, true},
                 {{"-dograb"}, true}};
    for (const auto& c : cases) {
        const QString what = c.args.join(QLatin1Char(' '));
        if (c.x11 && x.display().isEmpty())
            GTEST_SKIP() << "No Xvfb for X11's own options"; // they come last
        QStringList env;
        if (c.x11)
            env << QStringLiteral("QT_QPA_PLATFORM=xcb") << QStringLiteral("DISPLAY=") + x.display();
        QFile::remove(logPath());
        auto run = startWizard(c.args, env);
        EXPECT_TRUE(waitForLog(QLatin1String(kShown)) && run->state() == QProcess::Running)
            << qPrintable(what) << qPrintable(QString::fromLocal8Bit(run->readAllStandardError()));
        stop(*run);

        const Finished query = runToEnd(c.args + QStringList{QStringLiteral("-o"), QStringLiteral("2.2.9")}, env);
        EXPECT_EQ(query.exitCode, 0) << qPrintable(what);
        EXPECT_TRUE(query.out.contains(QLatin1String("New version        : [2.4.8]"))) << qPrintable(what)
                                                                                      << qPrintable(query.out);
    }
}

TEST_F(WizardStart, InvalidTimeScaleIsLoggedAndIgnored)
{
    for (const char* value : {"fast", "0", "-2"}) {
        QFile::remove(logPath());
        const Finished run = runToEnd({QStringLiteral("--version")}, {QStringLiteral("RYN_TIME_SCALE=") + value});
        EXPECT_EQ(run.exitCode, 0) << value;
        EXPECT_TRUE(logText().contains(QStringLiteral("WARN ")) && logText().contains(QStringLiteral("using 1")))
            << value << qPrintable(logText());
    }
}

TEST_F(WizardStart, UnknownOptionIsRefusedByTheParser)
{
    EXPECT_NE(runToEnd({QStringLiteral("--bogus")}).exitCode, 0);
}

// Outside an upgrade every stop signal ends the program in order, with 128 + its
// number, and leaves its trace in the log.
TEST_F(WizardStart, StopSignalsEndTheProgramInOrder)
{
    const struct {
        int number;
        const char* name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto& c : cases) {
        QFile::remove(logPath());
        auto run = startWizard({});
        ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << c.name;
        ASSERT_EQ(::kill(static_cast<pid_t>(run->processId()), c.number), 0);
        ASSERT_TRUE(run->waitForFinished(20000)) << c.name;
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(run->exitCode(), 128 + c.number) << c.name;
        const QString log = logText();
        EXPECT_TRUE(log.contains(QStringLiteral("SignalWatcher::readPipe Received %1").arg(QLatin1String(c.name))))
            << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("Stopping on %1").arg(QLatin1String(c.name))));
        EXPECT_TRUE(log.contains(QStringLiteral("main Exit status %1").arg(128 + c.number)));
    }
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/home/Documents/status.json")))
        << "no attempt ran, so there is nothing to report";
}

// Another program holds the upgrade mutex all along, so the welcome page never took
// it: the stop has nothing to release and reports no failed release.
TEST_F(WizardStart, StopWithoutTheUpgradeMutexReleasesNothing)
{
    const QString ipc = root() + QStringLiteral("/ipc");
    ASSERT_TRUE(QDir().mkpath(ipc));
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("Global_TarsinFirmwareUpgradeLock"), ipc));
    auto run = startWizard({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Failed to get VRT lock on first try"))) << qPrintable(logText());
    ASSERT_EQ(::kill(static_cast<pid_t>(run->processId()), SIGTERM), 0);
    ASSERT_TRUE(run->waitForFinished(20000));
    EXPECT_EQ(run->exitCode(), 128 + SIGTERM);
    ASSERT_TRUE(logText().contains(QStringLiteral("main Exit status %1").arg(128 + SIGTERM))) << qPrintable(logText());
    EXPECT_FALSE(logText().contains(QLatin1String("Unable to unlock"))) << qPrintable(logText());
}

TEST_F(WizardStart, MakesTheMissingLockFoldersAndHoldsItsLocks)
{
    // As after a boot: /run/lock is empty, nobody made the program's folders.
    const QString run = root() + QStringLiteral("/machine-run");
    const QString ipc = run + QStringLiteral("/lock");
    const QString locks = ipc + QStringLiteral("/Kestor Halvane/dEZE");
    auto wizard = startWizard({}, {QStringLiteral("ZIV_IPC_DIR=") + ipc, QStringLiteral("ZIV_LOCK_DIR=") + locks + '/'});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(logText());

    // The welcome page holds the upgrade mutex and the advisory lock.
    EXPECT_TRUE(waitUntil([&] { return lockHeldElsewhere(ipc + QStringLiteral("/Global_TarsinFirmwareUpgradeLock")); }));
    EXPECT_TRUE(waitUntil([&] { return lockHeldElsewhere(locks + QStringLiteral("/kiv_ryn_advisory")); }));
    for (const QString& folder : {run, ipc, ipc + QStringLiteral("/Kestor Halvane"), locks})
        EXPECT_EQ(ryn::test::modeOf(folder), 01777) << qPrintable(folder);
    const QString log = logText();
    EXPECT_FALSE(log.contains(QLatin1String("ERROR "))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("running without file based resource locks")));
    EXPECT_FALSE(log.contains(QLatin1String("Failed to get VRT lock")));
    stop(*wizard);
}

TEST_F(WizardStart, LockFoldersThatCannotBeMadeAreErrorsWithTheirReason)
{
    const QString plain = root() + QStringLiteral("/plain");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto wizard = startWizard({}, {QStringLiteral("ZIV_IPC_DIR=") + plain + QStringLiteral("/ipc"),
                                   QStringLiteral("ZIV_LOCK_DIR=") + plain + QStringLiteral("/locks")});
    ASSERT_TRUE(waitForLog(QLatin1String("running without file based resource locks"))) << qPrintable(logText());
    const QString reason = QStringLiteral("'%1/': Not a directory").arg(plain);
    EXPECT_EQ(errorLines(QStringLiteral("main Unable to create folder '%1/locks/': %2").arg(plain, reason)), 1)
        << qPrintable(logText());
    EXPECT_EQ(errorLines(QStringLiteral("main Unable to create the upgrade mutex Global\\TarsinFirmwareUpgradeLock: "
                                        "Unable to create folder '%1/ipc': %2; no upgrade can start")
                             .arg(plain, reason)),
              1);
    stop(*wizard);
}

// Something else took the guard's names: a folder or another user's file where the
// lock belongs, and a socket that answers like a running copy. The wizard warns and
// starts with the guard off; it never takes the answer for a running copy and exits.
TEST_F(WizardStart, SquattedInstanceNamesTurnTheGuardOffInsteadOfExiting)
{
    const struct {
        const char* name;
        bool needsRoot;
    } cases[] = {{"folder", false}, {"another user's file", true}};
    for (const auto& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away
        SetUp();
        const QString base = tempFolder() + QStringLiteral("/ryn_wizard-001-%1").arg(::getuid());
        if (c.needsRoot) {
            ryn::test::writeFile(base + QStringLiteral(".lock"), QByteArray());
            ASSERT_EQ(::chown(QFile::encodeName(base + QStringLiteral(".lock")).constData(), 65534, 65534), 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(base + QStringLiteral(".lock")));
        }
        AnsweringSocket squatter(base + QStringLiteral(".sock"));
        ASSERT_TRUE(squatter.listening());

        auto wizard = startWizard({});
        ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << c.name << qPrintable(logText());
        EXPECT_EQ(wizard->state(), QProcess::Running) << c.name;
        EXPECT_EQ(squatter.answered(), 0) << c.name;
        bool warned = false;
        for (const QString& line : logText().split(QLatin1Char('\n')))
            warned |= line.startsWith(QLatin1String("WARN ")) && line.contains(QLatin1String("Single instance guard off"))
                      && line.contains(base + QStringLiteral(".lock"));
        EXPECT_TRUE(warned) << c.name << qPrintable(logText());
        stop(*wizard);
    }
}

// A run-time folder that others may write into (TMPDIR like /tmp itself; a shared
// XDG_RUNTIME_DIR where a deep TMPDIR sends the socket) is never used as it is:
// the log, the instance lock and the socket go to the private folder inside it.
TEST_F(WizardStart, SharedRunTimeFolderGetsAPrivateFolderForLogLockAndSocket)
{
    const QString own = QStringLiteral("kiv_ryn-%1").arg(::geteuid());
    const QString deep = QLatin1Char('/') + QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e'));
    const struct {
        const char* name;
        bool deepTmpdir; // too long for a socket path: the socket goes to XDG_RUNTIME_DIR
    } cases[] = {{"shared TMPDIR", false}, {"deep TMPDIR, shared XDG_RUNTIME_DIR", true}};
    for (const auto& c : cases) {
        SetUp();
        const QString shared = tempFolder() + QStringLiteral("/shared");
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QStringList env;
        if (c.deepTmpdir) {
            tempFolder() += deep;
            ASSERT_TRUE(QDir().mkpath(tempFolder()));
            env << QStringLiteral("XDG_RUNTIME_DIR=") + shared;
        } else {
            tempFolder() = shared;
        }
        const QString logFolder = c.deepTmpdir ? tempFolder() : shared + QLatin1Char('/') + own;
        const QString log = logFolder + QStringLiteral("/KIV_RYN.log");
        auto first = startWizard({}, env);
        ASSERT_TRUE(waitUntil([&] { return ryn::test::readFile(log).contains(kShown); })) << c.name;

        EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{own})
            << c.name;
        const QDir lockFolder(logFolder), socketFolder(shared + QLatin1Char('/') + own);
        EXPECT_EQ(lockFolder.entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::System).size(), 1) << c.name;
        EXPECT_EQ(socketFolder.entryList({QStringLiteral("*.sock")}, QDir::System).size(), 1) << c.name;
        EXPECT_EQ(ryn::test::modeOf(socketFolder.path()), 0700) << c.name;

        EXPECT_EQ(runToEnd({}, env).exitCode, 0) << c.name;
        EXPECT_TRUE(ryn::test::readFile(log).contains("Send the message so someone else is out there")) << c.name;
        stop(*first);
    }
}

// The socket's name is taken by a folder: the wizard runs, and the log, once open,
// says at ERROR why a second copy cannot reach it.
TEST_F(WizardStart, SocketThatCannotListenIsAnErrorInTheLog)
{
    const QString socket = tempFolder() + QStringLiteral("/ryn_wizard-001-%1.sock").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(socket + QStringLiteral("/taken")));
    auto wizard = startWizard({});
    ASSERT_TRUE(waitForLog(QLatin1String(kShown))) << qPrintable(logText());
    EXPECT_EQ(errorLines(QStringLiteral("main Cannot listen on ") + socket), 1) << qPrintable(logText());
    stop(*wizard);
}

// A link planted under the log's name: the wizard never writes through it, says why
// on standard error, and runs with its log there.
TEST_F(WizardStart, PlantedLogFileIsNeverWrittenAndTheWizardRuns)
{
    const QString victim = root() + QStringLiteral("/victim-notes.txt");
    ryn::test::writeFile(victim, "precious\n");
    ASSERT_TRUE(QFile::link(victim, logPath()));
    auto wizard = startWizard({});
    QString err;
    const QDeadlineTimer deadline(20000);
    while (!err.contains(QLatin1String(kShown)) && !deadline.hasExpired()) {
        wizard->waitForReadyRead(200);
        err += QString::fromLocal8Bit(wizard->readAllStandardError());
    }
    ASSERT_TRUE(err.contains(QLatin1String(kShown))) << qPrintable(err);
    EXPECT_TRUE(err.contains(logPath() + QStringLiteral(" is a link"))) << qPrintable(err);
    EXPECT_TRUE(err.contains(QStringLiteral("Cannot use the log file %1: the log goes to standard error only").arg(logPath())))
        << qPrintable(err);
    EXPECT_FALSE(err.contains(QLatin1String("Logging to")));
    stop(*wizard);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("precious\n"));
}
