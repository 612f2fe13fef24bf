// A stop signal while a page waits in a modal box or in a wait of its own. The
// signal comes through the program's own path (handler, pipe, SignalWatcher,
// stopOnSignal) and ends every event loop, the box's too: the page must then not
// go on as if the user had answered. Each case runs the application's event loop as
// the program does and checks its exit status, the reports and that nothing new
// starts.

#include "WizardHarness.h"

#include "TestEnv.h"
#include "app/Application.h"
#include "app/SignalShutdown.h"
#include "app/SignalWatcher.h"
#include "upgrade/FwUpdateMgr.h"
#include "upgrade/UpgradeStates.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace wizardtest;
using namespace wizardflow;

namespace {

const QMap<QString, QString> kUpgradable{{"version", "2.2.13"}};

// The status report a stop writes (and does not post).
QString writtenReport()
{
    return QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/home/Documents/status.json");
}

class StopSignalTest : public WizardTest
{
protected:
    void SetUp() override
    {
        // A stop ends the program's device side for good, as in the program: one case
        // per process (as ctest runs them).
        static bool ran = false;
        if (ran)
            GTEST_SKIP() << "a stop is once per process: run each case in a process of its own";
        ran = true;
        WizardTest::SetUp();
        // One watcher per process, connected as main connects it.
        static SignalWatcher* watcher = nullptr;
        if (!watcher) {
            watcher = new SignalWatcher;
            ASSERT_TRUE(watcher->start());
            QObject::connect(watcher, &SignalWatcher::received,
                             [](int signalNumber) { ryn::stopOnSignal(signalNumber, s_wizard); });
        }
        QFile::remove(writtenReport());
    }
    void TearDown() override
    {
        s_wizard = nullptr;
        WizardTest::TearDown();
    }

    void open(bool autoUpgrade = false)
    {
        openWizard(autoUpgrade);
        s_wizard = wizard.get();
    }

    // Runs `start` in the application's event loop, as main runs the pages, and
    // returns the program's exit status. A loop that does not end in time is ended,
    // and a power box that spins without ever returning to it is let go by putting
    // the computer on mains power, so that the case fails instead of hanging.
    int runProgram(const std::function<void()>& start)
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // Only against a hang: the automatic page's box alone comes after 30 s, scaled.
            if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
                ADD_FAILURE() << "the event loop did not end";
                setMains(true);
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
            }
        });
        QTimer::singleShot(0, start);
        const int status = Application::GetInstance()->exec();
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_one();
        watchdog.join();
        return status;
    }

    // SIGTERM to this process, once, from the box watcher (every 20 ms while a box is open).
    void raiseTermOnce()
    {
        if (!m_raised)
            ::kill(::getpid(), SIGTERM);
        m_raised = true;
    }

    // Lets whatever the page started after the stop show itself.
    void settle() { QTest::qWait(1500); }

    static Wizard* s_wizard;

private:
    bool m_raised = false;
};

Wizard* StopSignalTest::s_wizard = nullptr;

} // namespace

// The baseline, without a box: an attempt running at the signal is ended as a
// failure and reported once, written and not posted; the page adds nothing.
TEST_F(StopSignalTest, RunningAttemptIsWrittenOnceAndNotPosted)
{
    open();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    QObject::connect(FwUpdateMgr::instance(), &FwUpdateMgr::deviceProgress, [this] { raiseTermOnce(); });
    const int status = runProgram([this] { clickNext(); });
    EXPECT_EQ(status, 128 + SIGTERM);
    settle();
    EXPECT_EQ(logCount("Stopping the attempt in"), 1);
    EXPECT_EQ(logCount("Status report written to"), 1);
    QFile report(writtenReport());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("Stopped by SIGTERM"));
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_EQ(page(), Upgrading);
    EXPECT_EQ(FwUpdateMgr::instance()->getState(), UP_STATE_IDLE);
}

// The power box repeats until mains power: a stop must end it, not spin on it, and
// the page must not go on to start the attempt. The page quits after the box, which
// leaves the signal's status as it is.
TEST_F(StopSignalTest, PowerBoxOnReadyEndsWithTheSignalsStatus)
{
    open();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    setMains(false);
    answerBoxes([this](QMessageBox*) { raiseTermOnce(); });
    const int status = runProgram([this] { clickNext(); });
    EXPECT_EQ(status, 128 + SIGTERM);
    settle();
    EXPECT_EQ(page(), Ready);
    EXPECT_EQ(FwUpdateMgr::instance()->getState(), UP_STATE_IDLE);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(QFile::exists(writtenReport())) << "no attempt ran";
}

// The Connect page's warning about two readers leads back to Welcome once read: not
// when a stop ended it.
TEST_F(StopSignalTest, TwoReadersWarningOnConnectStaysPut)
{
    open();
    clickNext();
    ASSERT_EQ(page(), Connect);
    plug("SN0001", kUpgradable);
    plug("SN0002", kUpgradable);
    answerBoxes([this](QMessageBox*) { raiseTermOnce(); });
    const int status = runProgram([this] { clickNext(); });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_TRUE(lastBoxText().startsWith("Multiple Readers are connected."));
    EXPECT_EQ(page(), Connect);
    EXPECT_EQ(wizard->upgradeStatus(), Normal);
}

// Neither answer was given to the active-sensor question: no forced attempt starts
// and nothing is posted.
TEST_F(StopSignalTest, SensorQuestionIsNotTakenAsAnAnswer)
{
    open();
    plug("SN0001", {{"version", "2.2.13"}, {"sensor", "1"}});
    clickNext();
    ASSERT_EQ(page(), Ready);
    answerBoxes([this](QMessageBox*) { raiseTermOnce(); });
    const int status = runProgram([this] { clickNext(); });
    EXPECT_EQ(status, 128 + SIGTERM);
    settle();
    EXPECT_EQ(page(), Upgrading);
    EXPECT_FALSE(logHas("Upgrade anyway"));
    EXPECT_FALSE(logHas("Return to restart"));
    EXPECT_EQ(FwUpdateMgr::instance()->getState(), UP_STATE_IDLE);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(QFile::exists(writtenReport())) << "the attempt had ended before the question";
    EXPECT_EQ(sim().hostFrameIndexes(31).size(), 0u) << "flash writes";
}

// The automatic page's "Can not find a reader" box ends the program with 1 after a
// while: a stop before that keeps its own status.
TEST_F(StopSignalTest, NoReaderBoxKeepsTheSignalsStatus)
{
    open(true);
    answerBoxes([this](QMessageBox*) { raiseTermOnce(); });
    const int status = runProgram([] {});
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(lastBoxText(), "Can not find a reader");
    EXPECT_TRUE(logHas("Stopping on SIGTERM"));
}

// The automatic page waits for a lost reader to come back (result 3): a stop ends
// the wait, and the page neither tries again nor posts a report.
TEST_F(StopSignalTest, ReattachWaitOfTheAutomaticPageEnds)
{
    open(true);
    plug("SN0001", {{"version", "2.4.8"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("Device is up to date"); }, 10000));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (logHas("Waiting for reader to reconnect")) {
            poll.stop();
            raiseTermOnce();
        }
    });
    poll.start(5);
    const int status = runProgram([] { emit FwUpdateMgr::instance()->upgradeFinished(3); });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_TRUE(logHas("Stopping on SIGTERM"));
    settle();
    EXPECT_FALSE(logHas("Device reattached, retry upgrade"));
    EXPECT_FALSE(logHas("Constructor for UploadLoggingInfoThread"));
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(QFile::exists(writtenReport()));
    EXPECT_EQ(FwUpdateMgr::instance()->getState(), UP_STATE_IDLE);
}
