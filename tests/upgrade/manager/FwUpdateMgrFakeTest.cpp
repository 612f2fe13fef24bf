// The manager's state machine against a scripted reader (FakeReaderTransport):
// identification, refusals, aborts, downloads, configuration and resume, each
// scenario ending in exactly the result, causes and log lines it must give.

#include "FakeReaderTransport.h"
#include "ManagerHarness.h"

#include "upgrade/DeviceUpgradeInfo.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace mgrtest;
using Fault = FakeReaderTransport::Fault;

namespace {

// Builds the fake reader's starting values for one version. By default it has a valid UOM of 1,
// language 16 inside the set 16,17,18, market 1,0,1,0, no active sensor, op-amp 0 and the events
// E1,E2 that a failed script line reports. Cases change one key to provoke one refusal. The log
// lines name the matrix's value first: raising the reader's set to 16,17,18,6 logs "Languages
// don't match [16,17,18] != [16,17,18,6]". A brandname of the form version*uom*language, such as
// 2.2.13*1*16, is a record that an interrupted attempt left behind.
QMap<QString, QString> reader(const QString& version, const QString& uom = QStringLiteral("1"),
                              const QString& brand = QStringLiteral("Corvane Meridia"))
{
    return {{"version", version},      {"uom", uom},       {"brandname", brand},         {"marketlev", "1,0,1,0"},
            {"lang", "16"},            {"langset", "16,17,18"}, {"sensor", "0"},         {"iopamp", "0"},
            {"event", "E1,E2"}};
}

// start() builds the fake transport, then the manager over it, then a recorder of the manager's
// signals, in that order. upgrade() and plug() drive one attempt, and settle() waits until
// everything the attempt set off is over, so that counts and reader values can be compared
// exactly. A test sets any fault on the fake after start() and before the plug, so the first
// matching command meets it.
class ManagerFakeTest : public ::testing::Test
{
protected:
    // Runs before start() builds any manager, so every manager in the fixture gets the short scale
    // for its waits. The reconnect wait is one of them, and the tests' waits of a few seconds rely
    // on that.
    void SetUp() override { useShortTimeScale(); }

    // `attach`, when given, reaches the manager's attach callback itself.
    void start(const QString& matrix = standardMatrix(), std::function<void(int)> attach = nullptr)
    {
        // The fake reports attaches and detaches through this sink. By default it calls the
        // manager's static thunks, as a real transport would. ReconnectExpiryTest passes its own
        // attach, which can hold a reader's return before forwarding it to the thunk. The fake
        // must exist first because the manager is constructed over it.
        fake = std::make_shared<FakeReaderTransport>(FakeReaderTransport::Sink{
            attach ? std::move(attach) : &FwUpdateMgr::deviceAttachThunk, &FwUpdateMgr::deviceDetachThunk});
        // The matrix decides each version's row. With the default standardMatrix(), 2.2.13
        // upgrades to 2.4.8 and 2.4.8 is up to date, as the UpToDate case and the whole-upgrade
        // test show.
        mgr = std::make_unique<FwUpdateMgr>(fake, matrix);
        // Built after the manager so it can connect to the manager's signals. It collects results,
        // attaches, detaches, progress and service replies for the checks.
        rec = std::make_unique<SignalRecorder>(mgr.get());
        // Cleared because a test may call start() again after TearDown, as
        // KnownVersionsGetTheOpAmpValue does in its loop.
        queued = 0;
        // Direct: counted on the thread that queues the command for the sender.
        QObject::connect(mgr.get(), &FwUpdateMgr::requestSendCommand, [this](const QString&, int) { ++queued; });
    }

    // Plugs the reader, waits for its attach, starts an upgrade and waits for the end.
    int upgrade(const QMap<QString, QString>& state, bool force = false)
    {
        // Waits for the attach first, so that setTargetDeviceInfo finds the reader among the
        // attached devices.
        plug(state);
        mgr->setTargetDeviceInfo();
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. On a failure the test goes on, and lastResult may then be stale.
        EXPECT_TRUE(mgr->updateTargetDeviceFirmware(force));
        EXPECT_TRUE(rec->waitFinished());
        // The value carried by the most recent finished signal. Tests that run a second attempt
        // wait for the second one with waitFinished(2) first.
        return rec->lastResult();
    }

    void plug(const QMap<QString, QString>& state)
    {
        // Counting first lets a second plug of the same serial number, as in
        // TargetSerialAttachingOutsideARestartAborts, wait for its own attach rather than the
        // earlier one.
        const size_t before = rec->attached.size();
        fake->plug(QStringLiteral("SN0001"), state);
        // A fatal failure here returns from plug() only, so the calling test goes on without a
        // reader.
        ASSERT_TRUE(rec->waitAttached(before + 1));
    }

    // Runs the rest of the attempt out (restarts, late replies): until no attempt
    // runs, every command queued for the sender has reached the reader (or was
    // refused as too long), the reader is idle, every queued signal is delivered
    // and none of the manager's timers runs.
    void settle()
    {
        // Each poll first drains the fake and delivers posted events, then checks for work still
        // pending. A reply or queued signal from the previous poll is therefore processed before
        // the conditions are read again.
        const auto quiet = [this] {
            fake->drain();
            QCoreApplication::sendPostedEvents();
            // An active timer, such as the reconnect wait or a start delay, could still end or
            // advance the attempt, so the attempt is not at rest yet.
            for (const QTimer* timer : mgr->findChildren<QTimer*>())
                if (timer->isActive())
                    return false;
            // Every command the manager queued must either have reached the fake or have been
            // logged as too long. After the 2.2.13 upgrade, for example, 21 queued commands must
            // match 21 send calls. An attempt still running, or a reader still busy, means more
            // can come.
            return !mgr->isUpgradeInProgress() && fake->sendCalls() + log.count("Command too long") == queued &&
                   fake->idle();
        };
        // qWaitFor processes events between polls. The 20 s bound covers the restarts of a whole
        // upgrade on the short time scale.
        ASSERT_TRUE(QTest::qWaitFor(quiet, 20000)) << "the attempt never came to rest";
    }

    // The reset order is the recorder first, since it is connected to the manager, then the
    // manager, which may still use the transport, then the fake. Being explicit also lets a test
    // call TearDown() in the middle and start() again.
    void TearDown() override
    {
        rec.reset();
        mgr.reset();
        fake.reset();
    }

    // Declared first, so it is built before and destroyed after the other members. It keeps the
    // log lines across a second start() within one test.
    LogCapture log;
    std::shared_ptr<FakeReaderTransport> fake;
    std::unique_ptr<FwUpdateMgr> mgr;
    std::unique_ptr<SignalRecorder> rec;
    // Compared in settle() with fake->sendCalls() plus the "Command too long" lines, so only
    // settled attempts balance.
    std::atomic<int> queued{0}; // commands the manager queued for its sender
};

// ---------------------------------------------------------------------------------
// Identification phase

struct IdentCase
{
    const char* name;
    QMap<QString, QString> state;
    // When empty, no fault is set and the case is a refusal by the reader's values alone.
    QString faultCommand;
    Fault fault;
    // The reader's reply under Fault::Wrong. With the other kinds it stays empty.
    QString faultReply;
    // Passed to updateTargetDeviceFirmware. All the listed cases pass false, so the sensor query
    // runs.
    bool force;
    // The value of the one finished signal. Refusals by the reader's values or by failed queries
    // give 0, while the active sensor, an up-to-date reader and a record without a version have
    // named results.
    int result;
    int swCause;
    QString logLine;
};

// Lets gtest print a parameter as its case name instead of a dump of the struct's bytes.
void PrintTo(const IdentCase& c, std::ostream* os) { *os << c.name; }

class IdentificationTest : public ManagerFakeTest, public ::testing::WithParamInterface<IdentCase>
{
};

TEST_P(IdentificationTest, EndsWithResultCauseAndLog)
{
    const IdentCase& c = GetParam();
    start();
    // The fault applies to the first matching command, so each Fail or Unplug case stops the
    // attempt at exactly that query.
    if (!c.faultCommand.isEmpty())
        fake->setFault(c.faultCommand, c.fault, c.faultReply);
    EXPECT_EQ(upgrade(c.state, c.force), c.result);
    // Waits for late replies and timers so that the checks below see the attempt's final state,
    // not a snapshot taken while it ends.
    settle();
    // A fault that the manager sees twice, for example a detach and a failed send, must still
    // report one end.
    EXPECT_EQ(rec->finished.size(), 1u) << "one end per attempt";
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
    // On a failure the full log is printed, so a changed wording shows up at once.
    EXPECT_TRUE(log.contains(c.logLine)) << qPrintable(log.lines().join('\n'));
    // Nothing was written to the reader before the failure.
    EXPECT_FALSE(fake->commands().contains(QStringLiteral("$uom,255")));
    EXPECT_EQ(fake->downloads(), 0);
}

// The record that the manager writes for reader("2.2.13") before it marks the UOM invalid: version
// 2.2.13, UOM 1 and language 16 joined by '*'. It is the seventh command of the whole upgrade's
// expected order.
const QString kRecord = QStringLiteral("$brandname,2.2.13*1*16");

// Each case ends in one refusal by the reader's values, or in a fault at one command of
// identification or record writing. UpToDate needs no download because 2.4.8 is the standard
// matrix's current version. A UOM of 255 sends the manager to the brandname for a record, and an
// empty or versionless record ends in the logic error or RESULT_NO_MATRIX_ROW. In
// RecordReadBackDiffers the read-back still gives the brand name instead of 2.2.13*1*16.
INSTANTIATE_TEST_SUITE_P(
    Manager, IdentificationTest,
    ::testing::Values(
        IdentCase{"MarketMismatch", [] { auto s = reader("2.2.13"); s["marketlev"] = "1,0,1,1"; return s; }(), {},
                  Fault::None, {}, false, 0, SW_INVALID_MARKET, "Markets don't match [1,0,1,0] != [1,0,1,1]"},
        IdentCase{"LanguageSetMismatch", [] { auto s = reader("2.2.13"); s["langset"] = "16,17,18,6"; return s; }(),
                  {}, Fault::None, {}, false, 0, SW_INVALID_LANGUAGE, "Languages don't match [16,17,18] != [16,17,18,6]"},
        IdentCase{"ActiveSensor", [] { auto s = reader("2.2.13"); s["sensor"] = "1"; return s; }(), {}, Fault::None,
                  {}, false, RESULT_ACTIVE_SENSOR, SW_NO_ERROR, "Active sensor, query user [1]"},
        IdentCase{"InvalidUom", reader("2.2.13", "2"), {}, Fault::None, {}, false, 0, SW_INVALID_INITIAL_UOM,
                  "Invalid initial UOM [2]"},
        IdentCase{"UomNotANumber", reader("2.2.13", "x1"), {}, Fault::None, {}, false, 0, SW_INVALID_INITIAL_UOM,
                  "Invalid initial UOM [x1]"},
        IdentCase{"UpToDate", reader("2.4.8"), {}, Fault::None, {}, false, RESULT_NOTHING_TO_DO, SW_NO_ERROR,
                  "command upgradeFinished, abort 7"},
        IdentCase{"NoRecordInBrandName", reader("2.2.13", "255"), {}, Fault::None, {}, false, 0,
                  SW_SEND_COMMAND_LOGIC_ERROR, "Invalid UOM and it is not stored in brand name"},
        IdentCase{"RecordWithoutVersion", reader("2.2.13", "255", "*1*16"), {}, Fault::None, {}, false,
                  RESULT_NO_MATRIX_ROW, SW_SEND_COMMAND_LOGIC_ERROR, "Unexpected brand name format [*1*16]"},
        IdentCase{"FailBrandName", reader("2.2.13"), "$brandname?", Fault::Fail, {}, false, 0,
                  SW_SEND_COMMAND_LOGIC_ERROR, "Upgrade aborting, failed to send a command [$brandname?]"},
        IdentCase{"FailUom", reader("2.2.13"), "$uom?", Fault::Fail, {}, false, 0, SW_SEND_COMMAND_LOGIC_ERROR,
                  "Upgrade aborting, failed to send a command [$uom?]"},
        IdentCase{"FailMarket", reader("2.2.13"), "$marketlev?", Fault::Fail, {}, false, 0,
                  SW_SEND_COMMAND_LOGIC_ERROR, "Upgrade aborting, failed to send a command [$marketlev?]"},
        IdentCase{"FailLanguage", reader("2.2.13"), "$lang?", Fault::Fail, {}, false, 0, SW_SEND_COMMAND_LOGIC_ERROR,
                  "Upgrade aborting, failed to send a command [$lang?]"},
        IdentCase{"FailLanguageSet", reader("2.2.13"), "$langset?", Fault::Fail, {}, false, 0,
                  SW_SEND_COMMAND_LOGIC_ERROR, "Upgrade aborting, failed to send a command [$langset?]"},
        IdentCase{"FailSensor", reader("2.2.13"), "$sensor?", Fault::Fail, {}, false, 0, SW_SEND_COMMAND_LOGIC_ERROR,
                  "Upgrade aborting, failed to send a command [$sensor?]"},
        IdentCase{"FailSetRecord", reader("2.2.13"), kRecord, Fault::Fail, {}, false, 0, SW_SEND_COMMAND_LOGIC_ERROR,
                  "Upgrade aborting, failed to send a command [$brandname,2.2.13*1*16]"},
        IdentCase{"RecordReadBackDiffers", reader("2.2.13"), "$brandname?", Fault::Wrong, "Corvane Meridia", false, 0,
                  SW_SEND_COMMAND_LOGIC_ERROR, "Invalid brandname after encoded set Corvane Meridia != 2.2.13*1*16"},
        IdentCase{"UnplugAtBrandName", reader("2.2.13"), "$brandname?", Fault::Unplug, {}, false, 0,
                  SW_NO_TARGET_DEVICE, "Detach from a device being upgraded"},
        IdentCase{"UnplugAtMarket", reader("2.2.13"), "$marketlev?", Fault::Unplug, {}, false, 0,
                  SW_NO_TARGET_DEVICE, "Detach from a device being upgraded"},
        IdentCase{"UnplugAtSensor", reader("2.2.13"), "$sensor?", Fault::Unplug, {}, false, 0, SW_NO_TARGET_DEVICE,
                  "Detach from a device being upgraded"},
        IdentCase{"UnplugAtSetRecord", reader("2.2.13"), kRecord, Fault::Unplug, {}, false, 0, SW_NO_TARGET_DEVICE,
                  "Detach from a device being upgraded"}),
    [](const ::testing::TestParamInfo<IdentCase>& info) { return std::string(info.param.name); });

// The active-sensor result keeps the target, so a forced second start needs no new
// setTargetDeviceInfo. waitFinished(2) waits for that second attempt's result. The single
// "$sensor?" counted afterwards is the first attempt's query, which shows that the forced run
// asked no sensor.
TEST_F(ManagerFakeTest, ActiveSensorKeepsTheTargetAndForceSkipsTheCheck)
{
    start();
    auto state = reader("2.2.13");
    state["sensor"] = "1";
    EXPECT_EQ(upgrade(state), RESULT_ACTIVE_SENSOR);
    ASSERT_TRUE(mgr->getTargetDevice());
    settle();

    EXPECT_TRUE(mgr->updateTargetDeviceFirmware(true));
    ASSERT_TRUE(rec->waitFinished(2));
    EXPECT_EQ(rec->lastResult(), RESULT_SUCCESS);
    EXPECT_EQ(fake->commands().count(QStringLiteral("$sensor?")), 1) << "no sensor query when forced";
}

TEST_F(ManagerFakeTest, MandatoryRowSkipsTheSensorCheck)
{
    // The first row is marked mandatory, and the second makes 2.4.8 the up-to-date version. Even
    // with the sensor active the upgrade succeeds, and "$sensor?" is never sent.
    start(writeMatrix({{.source = "2.2.13", .destination = "2.4.8", .mandatory = "Y"}, {"2.4.8", "uptodate"}}));
    auto state = reader("2.2.13");
    state["sensor"] = "1";
    EXPECT_EQ(upgrade(state), RESULT_SUCCESS);
    EXPECT_FALSE(fake->commands().contains(QStringLiteral("$sensor?")));
}

// ---------------------------------------------------------------------------------
// Refused starts

TEST_F(ManagerFakeTest, StartWithoutReaderIsRefused)
{
    start();
    // No plug, so no reader is attached. The start is refused at once, with no finished signal and
    // no target chosen.
    EXPECT_FALSE(mgr->updateTargetDeviceFirmware(false));
    EXPECT_TRUE(log.contains("Update firmware request but no devices attached"));
    EXPECT_FALSE(mgr->getTargetDevice());
}

TEST_F(ManagerFakeTest, StartWhileRunningKeepsTheRunningTarget)
{
    start();
    // No reply ever comes to the market query, so the first attempt stays in
    // UP_STATE_CHECK_MARKET_LEVEL while the second start is tried.
    fake->setFault(QStringLiteral("$marketlev?"), Fault::Silent);
    plug(reader("2.2.13"));
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getState() == UP_STATE_CHECK_MARKET_LEVEL; }, 5000));
    // Taken once the attempt runs, so the checks below can show that the refused start did not
    // replace the target record.
    const auto running = mgr->getTargetDevice();

    EXPECT_FALSE(mgr->updateTargetDeviceFirmware(false));
    EXPECT_TRUE(log.contains("Attempt to start upgrade while one is in progress UP_STATE_CHECK_MARKET_LEVEL"));
    const auto after = mgr->getTargetDevice();
    ASSERT_TRUE(after);
    // The record still holds the values read when the first attempt began, UOM 1, rather than
    // anything a second identification would write.
    EXPECT_EQ(after->uom, 1) << "the running attempt keeps its record";
    EXPECT_EQ(after->brandName, running->brandName);
    // The refusal ends nothing. The first attempt is still waiting when the test ends, and
    // TearDown removes it.
    EXPECT_TRUE(rec->finished.empty());
}

TEST_F(ManagerFakeTest, StartRefusedAtTheUpgradeLimit)
{
    start();
    // With a limit of 1 the first upgrade is allowed and any later start is refused with the
    // logged limit.
    mgr->setUpgradeLimit(1);
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_SUCCESS);
    settle();
    EXPECT_FALSE(mgr->updateTargetDeviceFirmware(false));
    EXPECT_TRUE(log.contains("Can't update again, reached limit of 1"));
}

TEST_F(ManagerFakeTest, StartAfterALoadFailureEndsWithConfigError)
{
    // The row names an image file that is missing. Loading fails when the reader is plugged,
    // before any start, which leaves the manager in UP_STATE_INTERNAL_ERROR and reports a result
    // of 0.
    start(writeMatrix({{.source = "2.2.13", .destination = "2.4.8", .missingImage = true}}));
    plug(reader("2.2.13"));
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(rec->lastResult(), 0);
    EXPECT_EQ(mgr->getState(), UP_STATE_INTERNAL_ERROR);
    EXPECT_TRUE(log.contains("Error loading resources Cannot open file ["));

    // A start in that state is refused. It still emits a second finished signal, this time with
    // SW_CONFIG_ERROR, and returns the manager to idle.
    EXPECT_FALSE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(rec->waitFinished(2));
    EXPECT_EQ(mgr->getSwCause(), SW_CONFIG_ERROR);
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
}

TEST_F(ManagerFakeTest, AcceptedStartClearsTheLastAttemptsIssueAndEvents)
{
    start();
    // After its first restart the reader never comes back, so the reconnect wait runs out and sets
    // the issue text and cause checked below.
    fake->setStayAway(true);
    EXPECT_EQ(upgrade(reader("2.2.13")), 0);
    EXPECT_EQ(mgr->getPossibleIssue(), QStringLiteral("Reader failed to reconnect"));
    EXPECT_EQ(mgr->getSwCause(), SW_RECONNECT_TIMEOUT);
    settle();

    fake->setStayAway(false);
    // A second reader, now at 2.4.8 and so with nothing to upgrade, is the target of the next
    // start.
    plug(reader("2.4.8"));
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    // Checked right after the acceptance, before that attempt ends: an accepted start clears the
    // issue and events of the previous attempt at once.
    EXPECT_TRUE(mgr->getPossibleIssue().isEmpty());
    EXPECT_TRUE(mgr->getEvents().isEmpty());
    EXPECT_TRUE(rec->waitFinished(2));
}

// ---------------------------------------------------------------------------------
// The reader's lock not taken at the start

struct StartLockCase
{
    const char* name;
    // Runs inside the take of the lock, before it answers.
    std::function<void(FakeReaderTransport&)> atLock;
    // SW_NO_TARGET_DEVICE when the reader left, and SW_UNKNOWN when the lock was refused.
    int swCause;
    // Empty when the reader left. Otherwise it is the text shown for the refused lock.
    QString possibleIssue;
};

void PrintTo(const StartLockCase& c, std::ostream* os) { *os << c.name; }

class StartLockTest : public ManagerFakeTest, public ::testing::WithParamInterface<StartLockCase>
{
};

// The attempt ends at once and says why. A reader that left ends it exactly as its
// detach does, whichever of the lock's answer and the detach the manager sees
// first, and is never taken for a reader another program holds.
TEST_P(StartLockTest, EndsTheAttemptSayingWhy)
{
    const StartLockCase& c = GetParam();
    start();
    plug(reader("2.2.13"));
    FakeReaderTransport* transport = fake.get();
    // The hook runs inside the fake's lock call on the starting thread, so each case acts before
    // the lock answers. The case is captured by reference and outlives the attempt.
    fake->setLockHook([transport, &c](int) { c.atLock(*transport); });
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(rec->waitFinished());
    // Exactly one failure, even when the lock's answer and the detach each report the end.
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    // No firmware cause, since the reader never answered a command.
    EXPECT_EQ(mgr->getFwCause(), 0);
    EXPECT_EQ(mgr->getPossibleIssue(), c.possibleIssue);
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
    EXPECT_TRUE(mgr->getEndTime().isValid());
    // The target is cleared, while the previous target keeps the serial number for the report.
    EXPECT_FALSE(mgr->getTargetDevice());
    ASSERT_TRUE(mgr->getPreviousTarget());
    EXPECT_EQ(mgr->getPreviousTarget()->serialNumber, "SN0001");
    // The "in use by another program" line appears in the HeldByAnotherProgram case only.
    EXPECT_EQ(log.contains("in use by another program"), c.possibleIssue == "Reader in use by another program");

    // In LeftAndTheLockAnswersFirst this lets the held detach through only now, after the end was
    // already reported. settle() then shows that it ends nothing more.
    fake->holdEvents(false);
    settle();
    EXPECT_EQ(rec->finished.size(), 1u) << "one end per attempt";
    // The device list is empty only when the reader left. A reader whose lock was refused stays
    // attached.
    EXPECT_EQ(mgr->getDeviceIds().isEmpty(), c.swCause == SW_NO_TARGET_DEVICE);
    EXPECT_TRUE(fake->commands().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Manager, StartLockTest,
    ::testing::Values(
        StartLockCase{"LeftAndTheLockAnswersFirst",
                      [](FakeReaderTransport& f) {
                          // Detach events are held back, so the lock answers for a reader that is
                          // gone before the manager hears of the detach.
                          f.holdEvents(true);
                          f.unplug();
                      },
                      SW_NO_TARGET_DEVICE, QString()},
        StartLockCase{"LeftAndTheDetachArrivesFirst",
                      [](FakeReaderTransport& f) {
                          // Draining here delivers the detach while the lock call is still
                          // running, so the manager sees it before the lock answers.
                          f.unplug();
                          f.drain();
                      },
                      SW_NO_TARGET_DEVICE, QString()},
        StartLockCase{"HeldByAnotherProgram",
                      [](FakeReaderTransport& f) { f.setLockResult(FakeReaderTransport::LockResult::Held); },
                      SW_UNKNOWN, QStringLiteral("Reader in use by another program")},
        StartLockCase{"FailedOtherwise",
                      [](FakeReaderTransport& f) { f.setLockResult(FakeReaderTransport::LockResult::Failed); },
                      SW_UNKNOWN, QStringLiteral("Reader lock could not be taken")}),
    [](const ::testing::TestParamInfo<StartLockCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// An accepted start whose thread has not run yet

// What may happen between the acceptance of a start and the run of its thread.
// The attempt runs from its acceptance: it keeps its target, refuses a second start,
// is ended by a stop or by its reader's leaving, and ends with exactly one result.
struct AcceptedStartCase
{
    const char* name;
    // Runs in the gap between the second start's acceptance and the run of its thread. Its return
    // value is compared with returns.
    std::function<bool(FwUpdateMgr&, FakeReaderTransport&)> call;
    bool returns;
    std::vector<int> finished; // the stopped first attempt's result, then this attempt's
    int swCause;               // this attempt's
    std::string possibleIssue;
    QString logLine = {};      // says how this attempt ended, when it did not run
};

void PrintTo(const AcceptedStartCase& c, std::ostream* os) { *os << c.name; }

class AcceptedStartTest : public ManagerFakeTest, public ::testing::WithParamInterface<AcceptedStartCase>
{
};

// Holds the gap open: a first attempt's thread waits inside its take of the reader's
// lock while that attempt is stopped; the next start joins that thread before it
// launches its own, so its thread cannot run until the lock answers.
struct HeldStarter
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inLock = false;
    bool answered = false;
    // Joined in answer(), after the held thread is let go. A joinable std::thread still alive at
    // destruction would call std::terminate.
    std::thread starting; // makes the next start, which waits for the held thread

    // Called by the lock hook on the first attempt's thread. It marks that thread as inside the
    // lock and blocks it until answer().
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        inLock = true;
        changed.notify_all();
        // The predicate also covers an answer() that came before the wait and any spurious wakeup.
        changed.wait(lock, [this] { return answered; });
    }
    // Bounded at 10 s, so a start whose thread never reaches the lock fails the test instead of
    // hanging it.
    bool waitInLock()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return inLock; });
    }
    void answer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The flag is set under the mutex and the notification is sent after it is released. A
            // waiter that wakes finds answered already true.
            answered = true;
        }
        changed.notify_all();
        // The second start joins the held thread, which can end only once answered is set. This
        // join therefore returns only after both have finished.
        if (starting.joinable())
            starting.join();
    }
    // Lets the held thread go, and joins the starter, even when a fatal assertion left the test
    // early.
    ~HeldStarter() { answer(); }
};

TEST_P(AcceptedStartTest, EndsWithExactlyOneResult)
{
    const AcceptedStartCase& c = GetParam();
    start();
    plug(reader("2.2.13"));
    std::atomic<bool> accepted{false};
    HeldStarter held;
    // The lock hook holds the first attempt's thread inside its take of the lock.
    fake->setLockHook([&held](int) { held.hold(); });
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(held.waitInLock());
    // Stops the first attempt while its thread is held. Its RESULT_FAILURE is the first entry of
    // every case's finished list.
    ASSERT_TRUE(mgr->abortAttempt(QStringLiteral("First attempt stopped")));

    // Made on another thread, since this start blocks joining the held first thread. The flag is
    // atomic because it is written there and read here.
    held.starting = std::thread([&] { accepted = mgr->updateTargetDeviceFirmware(false); });
    // The second attempt counts as in progress from its acceptance, before its thread can run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->isUpgradeInProgress(); }, 10000));
    // Only the first attempt's thread has logged its start, so the case's call meets the gap
    // itself.
    ASSERT_EQ(log.count("Starting upgrade as a thread"), 1) << "the second start's thread has not run";
    EXPECT_EQ(c.call(*mgr, *fake), c.returns);

    held.answer();
    // Read after answer() joined the starter thread, so the value it wrote is visible here.
    EXPECT_TRUE(accepted);
    // Waits for as many results as the case lists, the first attempt's included.
    ASSERT_TRUE(rec->waitFinished(c.finished.size(), 10000)) << "the accepted start ended without a result";
    settle();
    EXPECT_EQ(rec->finished, c.finished);
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    EXPECT_EQ(mgr->getPossibleIssue().toStdString(), c.possibleIssue);
    if (!c.logLine.isEmpty()) {
        EXPECT_TRUE(log.contains(c.logLine)) << qPrintable(log.text());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Manager, AcceptedStartTest,
    ::testing::Values(
        AcceptedStartCase{"TargetRefreshed",
                          [](FwUpdateMgr& m, FakeReaderTransport&) { return m.setTargetDeviceInfo() != nullptr; },
                          true, {RESULT_FAILURE, RESULT_SUCCESS}, SW_NO_ERROR, ""},
        AcceptedStartCase{"SecondStart",
                          [](FwUpdateMgr& m, FakeReaderTransport&) { return m.updateTargetDeviceFirmware(false); },
                          false, {RESULT_FAILURE, RESULT_SUCCESS}, SW_NO_ERROR, ""},
        AcceptedStartCase{"Stopped",
                          [](FwUpdateMgr& m, FakeReaderTransport&) {
                              return m.abortAttempt(QStringLiteral("Stopped by SIGTERM"));
                          },
                          true, {RESULT_FAILURE, RESULT_FAILURE}, SW_UNKNOWN, "Stopped by SIGTERM",
                          "Stopping the attempt in UP_STATE_IDLE (starting): Stopped by SIGTERM"},
        AcceptedStartCase{"ReaderLeft",
                          [](FwUpdateMgr&, FakeReaderTransport& f) {
                              // Drained so that the detach reaches the manager within the gap, not
                              // after answer().
                              f.unplug();
                              f.drain();
                              return true;
                          },
                          true, {RESULT_FAILURE, RESULT_FAILURE}, SW_NO_TARGET_DEVICE, "",
                          "Device detached before its upgrade began"}),
    [](const ::testing::TestParamInfo<AcceptedStartCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// A starting attempt ended while its thread waits for the reader's lock

// What ends it; the thread, once the lock answers, logs that end for what it was.
struct LockWaitEndCase
{
    const char* name;
    // Runs while the first attempt's thread is blocked in the lock hook, and ends that attempt
    // from outside.
    std::function<void(FwUpdateMgr&, FakeReaderTransport&)> end;
    int swCause;
    QString logLine;
};

void PrintTo(const LockWaitEndCase& c, std::ostream* os) { *os << c.name; }

class LockWaitEndTest : public ManagerFakeTest, public ::testing::WithParamInterface<LockWaitEndCase>
{
};

TEST_P(LockWaitEndTest, StarterLogsWhatEndedTheAttempt)
{
    const LockWaitEndCase& c = GetParam();
    start();
    plug(reader("2.2.13"));
    HeldStarter held;
    fake->setLockHook([&held](int) { held.hold(); });
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(held.waitInLock());
    c.end(*mgr, *fake);
    // The end is reported while the starter is still blocked. Only after that is the lock
    // answered.
    ASSERT_TRUE(rec->waitFinished());
    held.answer();
    // The starter, once released, logs the end by its cause. waitFor allows for that thread still
    // running.
    ASSERT_TRUE(log.waitFor(c.logLine)) << qPrintable(log.text());
    settle();
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    // Exactly one such line, so the starter reports the end once and does not go on into a second
    // path.
    EXPECT_EQ(log.count("while waiting after locking semaphore"), 1) << qPrintable(log.text());
    EXPECT_TRUE(fake->commands().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Manager, LockWaitEndTest,
    ::testing::Values(
        LockWaitEndCase{"Stopped",
                        [](FwUpdateMgr& m, FakeReaderTransport&) {
                            m.abortAttempt(QStringLiteral("Stopped by SIGTERM"));
                        },
                        SW_UNKNOWN, "Upgrade stopped while waiting after locking semaphore, the program is stopping"},
        LockWaitEndCase{"ReaderLeft",
                        [](FwUpdateMgr&, FakeReaderTransport& f) {
                            f.unplug();
                            f.drain();
                        },
                        SW_NO_TARGET_DEVICE, "Device detached while waiting after locking semaphore"},
        LockWaitEndCase{"SenderError",
                        [](FwUpdateMgr& m, FakeReaderTransport&) { m.senderError(0, m.getTargetDevice()->deviceId); },
                        SW_SEND_THREAD_ERROR, "Upgrade ended while waiting after locking semaphore"}),
    [](const ::testing::TestParamInfo<LockWaitEndCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The target's reader leaving while no attempt runs

// Nothing ends (no result); the target stays and the log says how far it had got.
struct IdleDetachCase
{
    const char* name;
    QMap<QString, QString> state;
    // Negative when the reader is only chosen as target and no attempt is run before the detach.
    int result; // of the attempt run before the detach; -1: the target is only chosen
    QString logLine;
};

void PrintTo(const IdleDetachCase& c, std::ostream* os) { *os << c.name; }

class IdleDetachTest : public ManagerFakeTest, public ::testing::WithParamInterface<IdleDetachCase>
{
};

TEST_P(IdleDetachTest, LogSaysHowFarTheTargetGot)
{
    const IdleDetachCase& c = GetParam();
    start();
    if (c.result < 0) {
        plug(c.state);
        mgr->setTargetDeviceInfo();
    } else {
        ASSERT_EQ(upgrade(c.state), c.result);
        settle();
    }
    ASSERT_TRUE(mgr->getTargetDevice());
    // Counts taken before the unplug, so the checks see only what the detach caused.
    const size_t results = rec->finished.size();
    const size_t detached = rec->detached.size();
    fake->unplug();
    // Waits on the recorder's detach signal, not on the log, so the manager has handled the detach
    // before the log is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec->detached.size() > detached; }, 5000));
    EXPECT_TRUE(log.contains(c.logLine)) << qPrintable(log.text());
    // One disconnect line only, so the detach is not also logged as an error of some attempt.
    EXPECT_EQ(log.count("Device disconnected"), 1) << qPrintable(log.text());
    EXPECT_EQ(rec->finished.size(), results);
    // The target stays, so a later start or report can still use it.
    EXPECT_TRUE(mgr->getTargetDevice()) << "the target stays";
}

INSTANTIATE_TEST_SUITE_P(
    Manager, IdleDetachTest,
    ::testing::Values(
        IdleDetachCase{"OnlyChosen", reader("2.2.13"), -1, "Device disconnected before an upgrade started, ignore"},
        IdleDetachCase{"Upgraded", reader("2.2.13"), RESULT_SUCCESS,
                       "Device disconnected after update complete, ignore"},
        IdleDetachCase{"ActiveSensorAsked", [] { auto s = reader("2.2.13"); s["sensor"] = "1"; return s; }(),
                       RESULT_ACTIVE_SENSOR, "Device disconnected after its upgrade attempt ended, ignore"}),
    [](const ::testing::TestParamInfo<IdleDetachCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Whole upgrades and the faults of the later steps

TEST_F(ManagerFakeTest, UpgradesAReaderFrom2_2_13)
{
    start();
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_SUCCESS);
    settle();
    // The reader ends on the new version. Its UOM and language come back from the record
    // 2.2.13*1*16, and the set gains 6 from the script.
    EXPECT_EQ(fake->value("version"), "2.4.8");
    EXPECT_EQ(fake->value("uom"), "1");
    EXPECT_EQ(fake->value("lang"), "16");
    EXPECT_EQ(fake->value("langset"), "16,17,18,6");
    EXPECT_EQ(fake->value("brandname"), "Corvane Meridia");
    EXPECT_EQ(fake->downloads(), 2) << "bootloader and firmware";
    EXPECT_EQ(fake->resets(), 3) << "bootloader save, firmware, final reboot";
    EXPECT_EQ(mgr->getUpgradeCount(), 1);
    EXPECT_EQ(mgr->getOldVersion(), "2.2.13");
    EXPECT_EQ(mgr->getNewVersion(), "2.4.8");
    EXPECT_EQ(mgr->getStartUom(), 1);
    EXPECT_EQ(mgr->getStartMarket(), "1,0,1,0");
    EXPECT_EQ(mgr->getStartLanguage(), "16,17,18");
    // 2.2.13 is not among the versions that get the op-amp value. KnownVersionsGetTheOpAmpValue
    // covers the ones that do.
    EXPECT_FALSE(fake->commands().contains(QStringLiteral("$iopamp,1")));
    // Identification runs six queries, then the record is written and read back. The UOM is set to
    // 255 and checked, and bootrestore runs before the firmware. After it come the $sn? ping, each
    // script line with its query, and language, UOM and brand from the record, each with its
    // check. A last $uom? follows the final reboot.
    const QStringList expectedOrder{"$brandname?", "$uom?", "$marketlev?", "$lang?", "$langset?", "$sensor?",
                                    "$brandname,2.2.13*1*16", "$brandname?", "$uom,255", "$uom?", "$bootrestore",
                                    "$sn?", "$langset,16,17,18,6", "$langset?", "$lang,16", "$lang?", "$uom,1",
                                    "$uom?", "$brandname,Corvane Meridia", "$brandname?", "$uom?"};
    EXPECT_EQ(fake->commands(), expectedOrder);
    // Bar: bootloader 0..10, firmware 10..90, the two script lines 95 and 100.
    EXPECT_NE(std::find(rec->progress.begin(), rec->progress.end(), std::make_pair(10, 1)), rec->progress.end());
    EXPECT_NE(std::find(rec->progress.begin(), rec->progress.end(), std::make_pair(90, 1)), rec->progress.end());
    EXPECT_NE(std::find(rec->progress.begin(), rec->progress.end(), std::make_pair(95, 1)), rec->progress.end());
    // The bar ends at 100, the second script line. Nothing reported after it lowers the bar.
    EXPECT_EQ(rec->progress.back(), std::make_pair(100, 1));
    EXPECT_TRUE(log.contains("Upgrade finished with validated UOM"));
}

// The attach path releases the reader's lock. A start made while that release is
// still on its way must not lose its own lock to it: every command of the attempt
// goes to a locked reader.
TEST_F(ManagerFakeTest, StartDuringTheAttachUnlockKeepsTheReaderLocked)
{
    start();
    std::mutex mutex;
    std::condition_variable changed;
    bool unlocking = false;
    bool locked = false;
    // Marks that the start took its lock, which wakes the unlock hook early.
    fake->setLockHook([&](int) {
        std::lock_guard<std::mutex> lock(mutex);
        locked = true;
        changed.notify_all();
    });
    fake->setUnlockHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        unlocking = true;
        changed.notify_all();
        // Give a start every chance to take its lock before this release lands.
        changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return locked; });
    });
    // Plugged directly rather than through plug(), because the test waits for the release to
    // begin, not for the attach to finish.
    fake->plug(QStringLiteral("SN0001"), reader("2.2.13"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // From here the attach path's release is under way and held back, so the start below races
        // it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return unlocking; }));
    }
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(rec->lastResult(), RESULT_SUCCESS);
    // Joined into one string so a failure prints the commands that went to an unlocked reader.
    // Empty means none did.
    EXPECT_EQ(fake->commandsSentUnlocked().join(QLatin1Char(' ')).toStdString(), "");
}

TEST_F(ManagerFakeTest, RestartOvertakingTheFirmwareCompletionStillFinishes)
{
    start();
    // The fake reports its restart before the firmware's completion, and the attempt must still
    // reach success and the new version.
    fake->setRestartBeforeCompletion(true);
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_SUCCESS);
    EXPECT_EQ(fake->value("version"), "2.4.8");
}

TEST_F(ManagerFakeTest, KnownVersionsGetTheOpAmpValue)
{
    // 2.1.2 and 2.2.9 are versions that get the op-amp value. Each gets a new fixture through
    // start() and is torn down at the loop's end. The second TearDown after the test body only
    // resets empty pointers.
    for (const char* version : {"2.1.2", "2.2.9"}) {
        SCOPED_TRACE(version);
        start();
        // A starting UOM of 0 shows the UOM is restored to the reader's own value after the op-amp
        // line, not to a default 1.
        EXPECT_EQ(upgrade(reader(version, "0")), RESULT_SUCCESS);
        settle();
        const QStringList commands = fake->commands();
        const int opAmp = commands.indexOf("$iopamp,1");
        ASSERT_GE(opAmp, 0);
        // The op-amp write and its check are followed at once by the UOM restore and its check.
        EXPECT_EQ(commands.mid(opAmp, 4), (QStringList{"$iopamp,1", "$iopamp?", "$uom,0", "$uom?"}));
        EXPECT_EQ(fake->value("iopamp"), "1");
        EXPECT_EQ(fake->value("uom"), "0");
        TearDown();
    }
}

TEST_F(ManagerFakeTest, UpToDateReaderWithALeftoverRecordGetsTheProductBrand)
{
    start();
    // Version 2.4.8 with a valid UOM of 1 needs no download. The leftover record in the brandname
    // is replaced by the product brand, and the attempt counts as a success.
    EXPECT_EQ(upgrade(reader("2.4.8", "1", "2.2.13*1*16")), RESULT_SUCCESS);
    EXPECT_EQ(fake->value("brandname"), "Corvane Meridia");
    EXPECT_EQ(fake->downloads(), 0);
    EXPECT_EQ(mgr->getSwCause(), SW_NO_ERROR);
}

// Each step of the reader dialogue writes its line (level and text, which reports
// and support read) in the order the steps run.
struct DialogueCase
{
    // The lines are checked by case name when gtest prints the parameter.
    const char* name;
    QMap<QString, QString> state;
    // Each level must start the log line, and each text must appear within it.
    QList<QPair<QString, QString>> lines; // level, text
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class DialogueLogTest : public ManagerFakeTest, public ::testing::WithParamInterface<DialogueCase>
{
};

TEST_P(DialogueLogTest, LogsEveryStepInOrder)
{
    const DialogueCase& c = GetParam();
    start();
    EXPECT_EQ(upgrade(c.state), RESULT_SUCCESS);
    settle();
    const QStringList lines = log.lines();
    // Index of the last matched line. Each expected line is searched for only after it, so the
    // order counts.
    int at = -1;
    for (const auto& [level, text] : c.lines) {
        int found = -1;
        // Stops at the first match after the previous one. For From2_2_13 the UOM-invalid line
        // must come after the record line, and so on down the list.
        for (int i = at + 1; i < lines.size() && found < 0; ++i) {
            if (lines[i].startsWith(level) && lines[i].contains(text))
                found = i;
        }
        EXPECT_GE(found, 0) << qPrintable(level + " " + text) << " after line " << at << ":\n"
                            << qPrintable(lines.join('\n'));
        // On a miss the position stays, so the later lines are still checked from the same point
        // and each gap is reported once.
        if (found >= 0)
            at = found;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Manager, DialogueLogTest,
    ::testing::Values(
        DialogueCase{"From2_2_13",
                     reader("2.2.13"),
                     {{"DEBUG", "Valid encoded brandname 2.2.13*1*16"},
                      {"DEBUG", "Set invalid UOM requesting UOM for validation"},
                      {"INFO", "Validated that UOM is set to invalid, start update"},
                      {"DEBUG", "Finished save boot loader to internal storage"},
                      {"DEBUG", "Query lang set to see if it is right"},
                      {"DEBUG", "Validated language as 16"},
                      {"DEBUG", "Query correct UOM to see if it is right"},
                      {"DEBUG", "Validated that uom is now set 1"},
                      {"DEBUG", "Start update by requesting brandname"},
                      {"DEBUG", "Valid UOM reset, reboot and confirm UOM correct"},
                      {"INFO", "Upgrade finished with validated UOM"}}},
        DialogueCase{"OpAmpOf2_1_2",
                     reader("2.1.2", "0"),
                     {{"DEBUG", "Validated language as 16"},
                      {"DEBUG", "Query op_amp to see if it is right"},
                      {"DEBUG", "Valid op amp value 1"},
                      {"DEBUG", "Query correct UOM to see if it is right"},
                      {"DEBUG", "Validated that uom is now set 0"}}},
        DialogueCase{"LeftoverRecordReplaced",
                     reader("2.4.8", "1", "2.2.13*1*16"),
                     {{"INFO", "Fixing brand name, otherwise reader is ready to go 2.2.13*1*16"},
                      {"DEBUG", "Valid Fixed brand name, so reader is good to go"}}}),
    [](const ::testing::TestParamInfo<DialogueCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerFakeTest, ResumesOnTheNewFirmwareWithConfigurationOnly)
{
    start();
    // Version 2.4.8 with UOM 255 and record 2.2.9*0*17 means the firmware is already new. The
    // first result is a notice, and a second attempt with configuration only ends in success.
    EXPECT_EQ(upgrade(reader("2.4.8", "255", "2.2.9*0*17")), RESULT_NOTICE);
    ASSERT_TRUE(rec->waitFinished(2));
    EXPECT_EQ(rec->lastResult(), RESULT_SUCCESS);
    settle();
    EXPECT_EQ(fake->downloads(), 0);
    // UOM 0 and language 17 come from the record, not from the reader's start values of 255 and
    // 16.
    EXPECT_EQ(fake->value("uom"), "0");
    EXPECT_EQ(fake->value("lang"), "17");
    EXPECT_EQ(fake->value("iopamp"), "1") << "the record names a known version";
    EXPECT_EQ(fake->value("brandname"), "Corvane Meridia");
}

TEST_F(ManagerFakeTest, ResumesOnTheOldFirmwareWithoutRecordOrBootloader)
{
    start();
    // Old firmware with UOM 255 and a record whose language 18 matches the reader. Only the
    // firmware download is left.
    auto state = reader("2.2.13", "255", "2.2.13*1*18");
    state["lang"] = "18";
    EXPECT_EQ(upgrade(state), RESULT_SUCCESS);
    settle();
    EXPECT_EQ(fake->downloads(), 1) << "firmware only";
    // The record already exists, so no new one is written.
    for (const QString& command : fake->commands())
        EXPECT_FALSE(command.startsWith("$brandname,2")) << qPrintable(command);
    EXPECT_EQ(fake->value("uom"), "1");
    EXPECT_EQ(fake->value("lang"), "18");
    EXPECT_EQ(fake->value("brandname"), "Corvane Meridia");
}

TEST_F(ManagerFakeTest, ResumeWhoseRowCannotBeLoadedEndsWithConfigError)
{
    // The record names 2.0.1, whose row's image file is missing, so the resume fails when the row
    // is loaded.
    start(writeMatrix({{.source = "2.0.1", .destination = "2.4.8", .missingImage = true}, {"2.4.8", "uptodate"}}));
    EXPECT_EQ(upgrade(reader("2.4.8", "255", "2.0.1*1*16")), 0);
    EXPECT_EQ(mgr->getSwCause(), SW_CONFIG_ERROR);
    EXPECT_TRUE(log.contains("Error loading resources Cannot open file ["));
}

TEST_F(ManagerFakeTest, ResumeWithoutARowEndsWithNoRowResult)
{
    start();
    // No row exists for 1.0.0, so the resume ends with the no-row result.
    EXPECT_EQ(upgrade(reader("2.4.8", "255", "1.0.0*1*16")), RESULT_NO_MATRIX_ROW);
    EXPECT_TRUE(log.contains("Failed to find info for  1.0.0"));
}

TEST_F(ManagerFakeTest, ChainedMatrixRunsStepAfterStep)
{
    // The second row accepts the language set that the first step's script wrote.
    start(writeMatrix({{"2.2.13", "2.3.0"}, {"2.3.0", "2.4.8", true, "16,17,18,6"}, {"2.4.8", "uptodate"}}));
    // The fake reports 2.3.0 after the first flash, so the chain needs a second step.
    fake->setNewVersion("2.3.0");
    plug(reader("2.2.13"));
    auto first = mgr->setTargetDeviceInfo();
    ASSERT_TRUE(first);
    // Two rows apply, so the lookup marks the target as the first of two steps.
    EXPECT_TRUE(first->chained);
    EXPECT_EQ(first->steps, 2);
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(rec->waitFinished());
    ASSERT_EQ(rec->lastResult(), RESULT_SUCCESS);
    settle();

    // The second flash brings the reader to 2.4.8.
    fake->setNewVersion("2.4.8");
    // Looked up again for the returned reader. It now reads 2.3.0, so the second row gives 2.4.8.
    auto second = mgr->setTargetDeviceInfo();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->version, "2.3.0");
    EXPECT_EQ(second->destination, "2.4.8") << "the returned reader was looked up again";
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(rec->waitFinished(2));
    EXPECT_EQ(rec->lastResult(), RESULT_SUCCESS);
    settle();
    EXPECT_EQ(fake->value("version"), "2.4.8");
    // After the chain, the reader's device info marks it up to date.
    EXPECT_TRUE(mgr->getDeviceInfo(mgr->getDeviceIds().value(0))->upToDate);
}

struct LaterFault
{
    const char* name;
    // Applied to the fake before the plug. Where it calls setFault, the last argument picks which
    // occurrence of the command is faulted, counting from 1. $langset? and $lang? are first sent
    // in identification, so 2 faults their check after the write. $uom? occurs four times in the
    // 2.2.13 dialogue, so 4 is the check after the final reboot.
    std::function<void(FakeReaderTransport&)> inject;
    int result;
    int swCause;
    // The firmware's own code for a failed download, as reported by the fake: 5 and 6 in the two
    // cases that have one.
    int fwCause;
    QString logLine;
};

void PrintTo(const LaterFault& c, std::ostream* os) { *os << c.name; }

class LaterFaultTest : public ManagerFakeTest, public ::testing::WithParamInterface<LaterFault>
{
};

TEST_P(LaterFaultTest, EndsWithResultAndCauses)
{
    const LaterFault& c = GetParam();
    start();
    c.inject(*fake);
    // The fault is set before the plug, so it meets the attempt's first matching command.
    EXPECT_EQ(upgrade(reader("2.2.13")), c.result);
    settle();
    EXPECT_EQ(rec->finished.size(), 1u);
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    EXPECT_EQ(mgr->getFwCause(), c.fwCause);
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
    // The full log is printed on failure.
    EXPECT_TRUE(log.contains(c.logLine)) << qPrintable(log.lines().join('\n'));
}

// Refused or failed downloads end the attempt: the bootloader one with SW_BOOTLOADER_ERROR, the
// firmware one with a firmware cause. A failed ping still lets the script run, giving result 1. A
// reply of 16,17 passes as a prefix of 16,17,18,6, but an empty reply does not. Wrong read-backs
// of language, brand or final UOM each end the attempt with the values compared in the log.
INSTANTIATE_TEST_SUITE_P(
    Manager, LaterFaultTest,
    ::testing::Values(
        LaterFault{"BootloaderRefused", [](FakeReaderTransport& f) { f.setDownloadRefused(true); }, 0,
                   SW_BOOTLOADER_ERROR, 0, "Unable to update boot loader"},
        LaterFault{"FirmwareRefusedAfterRestart", [](FakeReaderTransport& f) { f.setDownloadRefused(false); }, 0,
                   SW_SEND_COMMAND_LOGIC_ERROR, 0, "Unable to start the actual firmware upgrade"},
        LaterFault{"BootloaderFails", [](FakeReaderTransport& f) { f.setDownloadFailure(true, 5); }, 0, SW_NO_ERROR,
                   5, "Upgrade abort on command status 0 percent (5)"},
        LaterFault{"FirmwareWrongCrc", [](FakeReaderTransport& f) { f.setDownloadFailure(false, 6); }, 0,
                   SW_NO_ERROR, 6, "Upgrade abort on command status 0 error (6)"},
        LaterFault{"BootrestoreFails",
                   [](FakeReaderTransport& f) { f.setFault("$bootrestore", Fault::Fail); }, 0,
                   SW_SEND_COMMAND_LOGIC_ERROR, 0, "Upgrade aborting, failed to send a command [$bootrestore]"},
        LaterFault{"WrongVersionAfterFirmware", [](FakeReaderTransport& f) { f.setNewVersion("2.2.13"); }, 0,
                   SW_UNEXPECTED_FIRMWARE, 0, "Firmware not the expected version, aborting update"},
        LaterFault{"ReaderStaysAway", [](FakeReaderTransport& f) { f.setStayAway(true); }, 0, SW_RECONNECT_TIMEOUT, 0,
                   "Reader failed to reconnect"},
        LaterFault{"PingFailsScriptStillRuns", [](FakeReaderTransport& f) { f.setFault("$sn?", Fault::Fail); }, 1,
                   SW_NO_ERROR, 0, "Reader ready for configuration commands, but ping command failed"},
        LaterFault{"ScriptLineFails",
                   [](FakeReaderTransport& f) { f.setFault("$langset,16,17,18,6", Fault::Fail); }, 0,
                   SW_SEND_COMMAND_LOGIC_ERROR, 0, "Reader events [E1,E2]"},
        LaterFault{"QueryPrefixPasses",
                   [](FakeReaderTransport& f) { f.setFault("$langset?", Fault::Wrong, "16,17", 2); }, 1, SW_NO_ERROR, 0,
                   "Found expected response [16,17]"},
        LaterFault{"QueryEmptyReplyFails",
                   [](FakeReaderTransport& f) { f.setFault("$langset?", Fault::Wrong, "", 2); }, 0,
                   SW_SEND_COMMAND_ERROR, 0, "Reader query response [] does not match [16,17,18,6]"},
        LaterFault{"QueryMismatch",
                   [](FakeReaderTransport& f) { f.setFault("$langset?", Fault::Wrong, "16,18", 2); }, 0,
                   SW_SEND_COMMAND_ERROR, 0, "Reader query response [16,18] does not match [16,17,18,6]"},
        LaterFault{"LanguageReadBackDiffers",
                   [](FakeReaderTransport& f) { f.setFault("$lang?", Fault::Wrong, "17", 2); }, 0,
                   SW_SEND_COMMAND_LOGIC_ERROR, 0, "Invalid language after set 17 != 16"},
        LaterFault{"BrandNotStored",
                   [](FakeReaderTransport& f) { f.setFault("$brandname,Corvane Meridia", Fault::Wrong); }, 0,
                   SW_SEND_COMMAND_LOGIC_ERROR, 0, "Invalid brandname after reset 2.2.13*1*16 != Corvane Meridia"},
        LaterFault{"FinalUomDiffers", [](FakeReaderTransport& f) { f.setFault("$uom?", Fault::Wrong, "0", 4); }, 0,
                   SW_INVALID_FINAL_UOM, 0, "Invalid UOM 0 != 1"},
        LaterFault{"UnplugDuringConfiguration",
                   [](FakeReaderTransport& f) { f.setFault("$lang,16", Fault::Unplug); }, 0, SW_NO_TARGET_DEVICE, 0,
                   "Detach from a device being upgraded"}),
    [](const ::testing::TestParamInfo<LaterFault>& info) { return std::string(info.param.name); });

TEST_F(ManagerFakeTest, FinalUomReplyThatIsNoNumberConfirmsNothing)
{
    start();
    fake->setFault("$uom?", Fault::Wrong, "x", 4); // the check after the final reboot
    // QString's toInt returns 0 when it fails, so a lax parse would take "x" for unit 0. The check
    // must refuse it.
    EXPECT_EQ(upgrade(reader("2.2.13", "0")), 0) << "\"x\" must not pass for unit 0";
    EXPECT_EQ(mgr->getSwCause(), SW_INVALID_FINAL_UOM);
}

TEST_F(ManagerFakeTest, TargetSerialAttachingOutsideARestartAborts)
{
    start();
    // The reply to the first script line never comes, so the attempt waits in
    // UP_STATE_UPDATE_CONFIG.
    fake->setFault("$langset,16,17,18,6", Fault::Silent);
    plug(reader("2.2.13"));
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getState() == UP_STATE_UPDATE_CONFIG; }, 10000));
    // The serial number appears again while no restart is awaited, which the manager takes as an
    // unexpected state and aborts.
    plug(reader("2.4.8")); // the same serial number appears under a second id
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(rec->lastResult(), 0);
    EXPECT_EQ(mgr->getSwCause(), SW_SEND_COMMAND_LOGIC_ERROR);
    EXPECT_TRUE(log.contains("Oops, in an unexpected state, aborting"));
}

// The events reply ends the attempt and nothing else: it is no answer to a
// service command, and the ended attempt has no script line left to send.
TEST_F(ManagerFakeTest, EventsOfAFailedScriptLineAreKept)
{
    start();
    // The failing script line makes the manager read the reader's events before ending.
    fake->setFault(QStringLiteral("$langset,16,17,18,6"), Fault::Fail);
    EXPECT_EQ(upgrade(reader("2.2.13")), 0);
    settle();
    // The events string is the fake reader's E1,E2 from reader().
    EXPECT_EQ(mgr->getEvents(), "E1,E2");
    EXPECT_EQ(mgr->getSwCause(), SW_SEND_COMMAND_LOGIC_ERROR);
    EXPECT_EQ(rec->finished.size(), 1u);
    EXPECT_TRUE(rec->responses.empty()) << "the events reached the service dialog";
    EXPECT_FALSE(log.contains("Unexpected command response from reader"));
}

// The last script line is the ADC calibration. Its failure is tolerated, and the UOM and brand are
// still set afterwards.
TEST_F(ManagerFakeTest, TolaratedAdcFailureOnTheLastLineStillRunsTheFinalSettings)
{
    start(writeMatrix({{.source = "2.2.13",
                        .destination = "2.4.8",
                        .script = {"$langset,16,17,18,6", "$setadccal"}},
                       {"2.4.8", "uptodate"}}));
    fake->setFault(QStringLiteral("$setadccal"), Fault::Fail);
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_SUCCESS);
    settle();
    EXPECT_EQ(fake->value("uom"), "1");
    EXPECT_EQ(fake->value("brandname"), "Corvane Meridia");
    EXPECT_TRUE(log.contains("Upgrade finished with validated UOM"));
}

TEST_F(ManagerFakeTest, ScriptWithAnUnknownCommandSendsNothing)
{
    // The second script line is unknown. The attempt fails with a logic error, and the missing
    // $sn? shows it stopped no later than the ping.
    start(writeMatrix({{.source = "2.2.13", .destination = "2.4.8", .script = {"$langset,16,17,18,6", "$nosuch,1"}},
                       {"2.4.8", "uptodate"}}));
    EXPECT_EQ(upgrade(reader("2.2.13")), 0);
    EXPECT_EQ(mgr->getSwCause(), SW_SEND_COMMAND_LOGIC_ERROR);
    EXPECT_TRUE(log.contains("Invalid configuration command  Unknown command $nosuch"));
    EXPECT_FALSE(fake->commands().contains("$sn?"));
}

// ---------------------------------------------------------------------------------
// Replies outside an attempt and the reconnect timer

TEST_F(ManagerFakeTest, ServiceCommandWhileIdle)
{
    start();
    plug(reader("2.4.8"));
    mgr->setTargetDeviceInfo();
    const int id = mgr->getTargetDevice()->deviceId;
    // The third argument forces a send while idle. An empty command is refused even when forced.
    EXPECT_FALSE(mgr->sendCommand(id, "$lang?", false)) << "idle refuses unless forced";
    EXPECT_FALSE(mgr->sendCommand(id, "", true));
    EXPECT_TRUE(log.contains("Unable to send command, 0(UP_STATE_IDLE)"));
    // Forced and valid, so it goes to the reader. The reply, the reader's language 16 with CRLF,
    // goes to the service dialog.
    ASSERT_TRUE(mgr->sendCommand(id, "$lang?", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rec->responses.empty(); }, 5000));
    EXPECT_EQ(rec->responses.front(), QByteArray("16\r\n"));
    EXPECT_TRUE(rec->finished.empty());

    // A refused command is the command's failure, with the reader's text, and no
    // failed attempt.
    fake->setFault("$bogus?", Fault::Fail);
    // The fake refuses it. The recorder gets status 0 with the reader's text, no attempt ends, and
    // the cause stays SW_NO_ERROR.
    ASSERT_TRUE(mgr->sendCommand(id, "$bogus?", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec->responses.size() == 2; }, 5000));
    EXPECT_EQ(rec->responseStatus.back(), 0);
    EXPECT_EQ(rec->responses.back(), QByteArray("CMD Fail\r\n"));
    EXPECT_FALSE(mgr->serviceCommandPending());
    EXPECT_TRUE(rec->finished.empty());
    EXPECT_EQ(mgr->getSwCause(), SW_NO_ERROR);
}

// The service dialog's lock around a raw command: given back while idle, kept
// once an attempt has been accepted (even before its thread has begun).
TEST_F(ManagerFakeTest, ServiceLockIsLeftToARunningAttempt)
{
    start();
    // No reply to the market query keeps the attempt running for the checks below.
    fake->setFault(QStringLiteral("$marketlev?"), Fault::Silent);
    plug(reader("2.2.13"));
    mgr->setTargetDeviceInfo();
    const int id = mgr->getTargetDevice()->deviceId;
    EXPECT_FALSE(mgr->isUpgradeInProgress());
    mgr->takeServiceLock(id);
    // Idle, so the service dialog gets its lock back.
    EXPECT_TRUE(mgr->releaseServiceLock(id));

    // Taken again just before a start is accepted, so that the start has to deal with the held
    // service lock.
    mgr->takeServiceLock(id);
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    EXPECT_TRUE(mgr->isUpgradeInProgress()) << "accepted, its thread may not have begun";
    // The attempt owns the lock from its acceptance, so the release is refused even before its
    // thread begins.
    EXPECT_FALSE(mgr->releaseServiceLock(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getState() == UP_STATE_CHECK_MARKET_LEVEL; }, 5000));
    EXPECT_TRUE(mgr->isUpgradeInProgress());
    EXPECT_FALSE(mgr->releaseServiceLock(id));
    // Every command the attempt sent went to a locked reader.
    EXPECT_TRUE(fake->commandsSentUnlocked().isEmpty()) << qPrintable(fake->commandsSentUnlocked().join(' '));

    // The detach ends the waiting attempt, so the test leaves nothing running.
    fake->unplug();
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_FALSE(mgr->isUpgradeInProgress());
}

// A service command still waiting for its reply when an upgrade starts: the
// attempt holds its first query back until that reply, which goes to the service
// dialog only, ok or failed, and the upgrade then runs as usual. The reply comes
// within the start delay or after it.
struct PendingServiceCase
{
    const char* name;
    // The held service reply is answered as a failure instead of with the reader's value.
    bool fail;
    // When true, the reply comes only after the attempt has logged that it waits for it. When
    // false, it comes within the start delay.
    bool afterStartDelay;
};

void PrintTo(const PendingServiceCase& c, std::ostream* os) { *os << c.name; }

class PendingServiceCommandTest : public ManagerFakeTest, public ::testing::WithParamInterface<PendingServiceCase>
{
};

TEST_P(PendingServiceCommandTest, UpgradeWaitsForItsReply)
{
    const PendingServiceCase& c = GetParam();
    start();
    // The reader holds its reply to this query until answerHeld().
    fake->setFault(QStringLiteral("$lang?"), Fault::Held);
    plug(reader("2.2.13"));
    mgr->setTargetDeviceInfo();
    const int id = mgr->getTargetDevice()->deviceId;
    // The service command below is sent under that lock, and the attempt later takes the reader
    // over.
    mgr->takeServiceLock(id); // as the service dialog does
    ASSERT_TRUE(mgr->sendCommand(id, "$lang?", true));
    EXPECT_TRUE(mgr->serviceCommandPending());
    EXPECT_FALSE(mgr->sendCommand(id, "$sn?", true)) << "one service command at a time";
    // The service command has reached the fake before the upgrade starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake->commands().isEmpty(); }, 5000));

    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    EXPECT_FALSE(mgr->sendCommand(id, "$sn?", true)) << "never inside an attempt";
    if (c.afterStartDelay) {
        // Either log line ends the wait. An early end of the attempt also ends it, and that end is
        // then reported by the next check instead of a timeout.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return log.contains("The upgrade waits for the reply to the service command") || !rec->finished.empty(); },
            5000));
        EXPECT_TRUE(rec->finished.empty()) << "ended with software cause " << mgr->getSwCause();
        // So far the attempt has sent nothing of its own: its first query waits for the service
        // reply.
        EXPECT_EQ(fake->commands(), QStringList{"$lang?"});
    }
    // Retried until the fake answers the held reply, ok or failed as the case says.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->answerHeld(c.fail); }, 5000));

    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_SUCCESS}) << "software cause " << mgr->getSwCause();
    ASSERT_EQ(rec->responses.size(), 1u);
    EXPECT_EQ(rec->responseStatus.front(), c.fail ? 0 : 1);
    EXPECT_EQ(rec->responses.front(), c.fail ? QByteArray("CMD Fail\r\n") : QByteArray("16\r\n"));
    const QStringList sent = fake->commands();
    ASSERT_GE(sent.size(), 2);
    // The service command comes first. The attempt's first query follows, and only after the
    // service reply.
    EXPECT_EQ(sent.mid(0, 2), (QStringList{"$lang?", "$brandname?"}));
    // $lang? is sent three times: the service command, the attempt's identification query, and the
    // check after the language is written.
    EXPECT_EQ(sent.count("$lang?"), 3) << "the service command, the attempt's query and its check";
    EXPECT_FALSE(log.contains("Error sending command"));
    EXPECT_FALSE(mgr->serviceCommandPending());
    EXPECT_TRUE(fake->commandsSentUnlocked().isEmpty()) << qPrintable(fake->commandsSentUnlocked().join(' '));
    settle();
    // After the whole attempt, the dialog still holds only the service reply.
    EXPECT_EQ(rec->responses.size(), 1u) << "none of the attempt's replies reaches the dialog";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PendingServiceCommandTest,
    ::testing::Values(PendingServiceCase{"OkDuringTheStartDelay", false, false},
                      PendingServiceCase{"FailedDuringTheStartDelay", true, false},
                      PendingServiceCase{"OkAfterTheStartDelay", false, true},
                      PendingServiceCase{"FailedAfterTheStartDelay", true, true}),
    [](const ::testing::TestParamInfo<PendingServiceCase>& info) { return std::string(info.param.name); });

// A service command that gets no reply still ends: the transport refusing it is
// reported as a failed command, and its reader's removal ends it too (and the
// attempt waiting for it, as any detach during the start does).
TEST_F(ManagerFakeTest, ServiceCommandEndsWithoutAReply)
{
    start();
    // The transport refuses this command, so no reply will ever come.
    fake->setFault(QStringLiteral("$lang?"), Fault::Refused);
    plug(reader("2.2.13"));
    mgr->setTargetDeviceInfo();
    const int id = mgr->getTargetDevice()->deviceId;
    ASSERT_TRUE(mgr->sendCommand(id, "$lang?", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rec->responses.empty(); }, 5000));
    // Reported as one failed command, with status 0, and not left pending.
    EXPECT_EQ(rec->responseStatus, std::vector<int>{0});
    EXPECT_FALSE(mgr->serviceCommandPending());
    EXPECT_TRUE(rec->finished.empty());

    // This one is held, so the start below has to wait for a reply that never comes.
    fake->setFault(QStringLiteral("$sn?"), Fault::Held);
    ASSERT_TRUE(mgr->sendCommand(id, "$sn?", true));
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("The upgrade waits for the reply to the service command"); },
                                5000));
    // The detach ends both the pending command and the waiting attempt.
    fake->unplug();
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(mgr->getSwCause(), SW_NO_TARGET_DEVICE);
    EXPECT_FALSE(mgr->serviceCommandPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("Device detached while waiting after locking semaphore"); },
                                5000));
    // Only the two service commands reached the reader. The attempt sent nothing.
    EXPECT_EQ(fake->commands(), (QStringList{"$lang?", "$sn?"}));
    EXPECT_EQ(rec->responses.size(), 1u);
}

TEST_F(ManagerFakeTest, OverlongCommandIsRefused)
{
    start();
    plug(reader("2.4.8"));
    mgr->setTargetDeviceInfo();
    const int id = mgr->getTargetDevice()->deviceId;
    // "$ptname," is 8 bytes. With 503 more the command is 511 bytes, one over the 510 limit, so it
    // is refused.
    EXPECT_FALSE(mgr->sendCommand(id, "$ptname," + QString(503, 'x'), true)); // 511 bytes
    EXPECT_TRUE(log.contains("longer than 510 bytes: 511"));
    // With 502 more it is 510 bytes, exactly the limit, and the line feed added when it is sent
    // does not count against it.
    EXPECT_TRUE(mgr->sendCommand(id, "$ptname," + QString(502, 'x'), true)); // 510 bytes and its line feed
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rec->responses.empty(); }, 5000));
    // The reader stored the whole 502-byte value.
    EXPECT_EQ(fake->value("ptname").size(), 502);
}

TEST_F(ManagerFakeTest, ReconnectTimerStopsWhenTheReaderReturns)
{
    start();
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_SUCCESS);
    // Three restarts, each back within the (scaled) 30 s: once no timer runs, none
    // has fired (one left running would fire within the settle).
    settle();
    EXPECT_FALSE(log.contains("Reader failed to reconnect"));
    EXPECT_FALSE(log.contains("Reconnect timer expired"));
    // Only the success was reported. No expired wait added a failure.
    EXPECT_EQ(rec->finished.size(), 1u);
}

// The reconnect wait ends with the in-use cause only when the held reader is the
// target: one back from its restart whose lock another program took while it was
// away did reconnect, and ends as a start whose lock is held elsewhere does.
// Another held reader on the bus leaves a target that stays away a reader that
// failed to reconnect. The Connect page's count keeps every held reader.
struct ReconnectHeldCase
{
    const char* name;
    bool otherHeld;      // another reader on the bus, held by another program
    bool targetBackHeld; // else the target stays away
    // The cause expected at the end: SW_UNKNOWN when the target came back held,
    // SW_RECONNECT_TIMEOUT when it stayed away.
    int swCause;
    // The issue text at the end, one of the two lines defined below.
    QString possibleIssue;
    // Must appear at ERROR level.
    QString logLine;
    // Must not appear at all, so the two endings are never both reported.
    QString absentLine;
    // Readers held elsewhere at the end: the other reader, and the target if it came back held.
    int heldCount;
};

void PrintTo(const ReconnectHeldCase& c, std::ostream* os) { *os << c.name; }

class ReconnectHeldTest : public ManagerFakeTest, public ::testing::WithParamInterface<ReconnectHeldCase>
{
};

TEST_P(ReconnectHeldTest, InUseOnlyWhenTheTargetIsHeld)
{
    const ReconnectHeldCase& c = GetParam();
    start();
    if (c.otherHeld) {
        // Plugged first and held by another program. The wait makes sure the manager has counted
        // it before the attempt begins.
        fake->plugHeldElsewhere(QStringLiteral("SN0002"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getReadersHeldElsewhere() == 1; }, 5000));
    }
    // Either the target comes back held by another program, or it stays away.
    fake->setBackHeldElsewhere(c.targetBackHeld);
    fake->setStayAway(!c.targetBackHeld);
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_FAILURE);
    settle();
    EXPECT_EQ(rec->finished.size(), 1u);
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    EXPECT_EQ(mgr->getPossibleIssue(), c.possibleIssue);
    // This overload checks the level together with the text.
    EXPECT_TRUE(log.contains("ERROR", c.logLine));
    EXPECT_FALSE(log.contains(c.absentLine));
    EXPECT_EQ(mgr->getReadersHeldElsewhere(), c.heldCount);
}

const QString kBackHeldLine = QStringLiteral("Reader back from its restart, but another program holds its lock");
const QString kNotBackLine = QStringLiteral("Reader failed to reconnect");

INSTANTIATE_TEST_SUITE_P(
    Manager, ReconnectHeldTest,
    ::testing::Values(
        ReconnectHeldCase{"TargetBackHeld", false, true, SW_UNKNOWN, "Reader in use by another program",
                          kBackHeldLine, kNotBackLine, 1},
        ReconnectHeldCase{"TargetBackHeldBesideAnotherHeldReader", true, true, SW_UNKNOWN,
                          "Reader in use by another program", kBackHeldLine, kNotBackLine, 2},
        ReconnectHeldCase{"TargetAwayBesideAnotherHeldReader", true, false, SW_RECONNECT_TIMEOUT, kNotBackLine,
                          kNotBackLine, kBackHeldLine, 1}),
    [](const ::testing::TestParamInfo<ReconnectHeldCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerFakeTest, ReconnectTimeoutOutsideARestartIsIgnored)
{
    start();
    plug(reader("2.4.8"));
    // The timer's slot is called directly while idle. It only logs, leaves the issue empty and
    // ends nothing.
    mgr->reconnectTimeout();
    EXPECT_TRUE(log.contains("Reconnect timer expired outside a restart, ignored (UP_STATE_IDLE)"));
    EXPECT_TRUE(mgr->getPossibleIssue().isEmpty());
    // Delivers any queued signal first, so an end that the call might have posted would be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec->finished.empty());
}

// The reconnect wait after the firmware restart runs out (the test calls the
// timer's slot) at a chosen moment of the target's return. Once its attach has
// begun, or it was recognised, the expiry does not end the attempt; before any
// attach it does, and the attach that comes later changes nothing. An expiry
// during another reader's attach (after the bootloader restart, the target
// staying away) ends the attempt once that attach is done.
enum class ExpiryMoment { BeforeTheAttach, DuringTheAttach, AfterItWasRecognised, DuringAnotherReadersAttach };

struct ExpiryCase
{
    const char* name;
    ExpiryMoment moment;
    std::vector<int> results;
    int swCause;
    QString logLine;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class ReconnectExpiryTest : public ManagerFakeTest, public ::testing::WithParamInterface<ExpiryCase>
{
protected:
    // Holds the thread that calls hold() until release(); one hold at most.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        // used limits the gate to one hold, so later calls pass at once. held tells the test a
        // thread is waiting, and released lets it go.
        bool used = false, held = false, released = false;
        void hold()
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Only the first call holds. Later calls go straight through, so other attaches are
            // not blocked.
            if (used)
                return;
            used = held = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        bool isHeld()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return held;
        }
        void release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    };
    Gate gate;

    // Releases the gate before the fixture is torn down. A test that failed while a thread waits
    // in it would otherwise leave that thread blocked when the manager and fake are destroyed.
    void TearDown() override
    {
        gate.release();
        ManagerFakeTest::TearDown();
    }
};

TEST_P(ReconnectExpiryTest, EndsTheWaitOnlyBeforeTheTargetComesBack)
{
    const ExpiryCase& c = GetParam();
    // UP_STATE_FIRMWARE_UPDATED is where the attempt waits for the reader to come back from the
    // firmware restart.
    const auto inRestartWait = [this] { return mgr->getState() == UP_STATE_FIRMWARE_UPDATED; };
    if (c.moment == ExpiryMoment::BeforeTheAttach) {
        // Its return is held back before it reaches the manager.
        start(standardMatrix(), [&](int id) {
            // The target's return after the firmware restart is held inside the attach callback,
            // before it is forwarded to the manager's thunk.
            if (inRestartWait())
                gate.hold();
            FwUpdateMgr::deviceAttachThunk(id);
        });
    } else {
        start();
    }
    switch (c.moment) {
    case ExpiryMoment::BeforeTheAttach:
        break;
    case ExpiryMoment::DuringAnotherReadersAttach:
        // The target never returns. Another reader's attach, made during the bootloader restart
        // wait, is held instead.
        fake->setStayAway(true);
        fake->setAttachHook([&](int) {
            if (mgr->getState() == UP_STATE_BOOTLOADER_RESET)
                gate.hold();
        });
        break;
    case ExpiryMoment::DuringTheAttach:
        // The fake's attach hook is held during the restart wait, so the attach has begun when the
        // timeout is called.
        fake->setAttachHook([&](int) {
            if (inRestartWait())
                gate.hold();
        });
        break;
    case ExpiryMoment::AfterItWasRecognised:
        // The stop of the timer leaves the recognising thread, which waits here.
        QObject::connect(mgr.get(), &FwUpdateMgr::timerstop, mgr.get(),
                         [&] {
                             // The manager stops the timer once it recognises the returned reader.
                             // The thread that did so is held here by a direct connection.
                             if (inRestartWait())
                                 gate.hold();
                         },
                         Qt::DirectConnection);
        break;
    }
    plug(reader("2.2.13"));
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    if (c.moment == ExpiryMoment::DuringAnotherReadersAttach) {
        const auto activeTimer = [this] {
            for (QTimer* timer : mgr->findChildren<QTimer*>())
                if (timer->isActive())
                    return timer;
            return static_cast<QTimer*>(nullptr);
        };
        // The bootloader restart has happened and its reconnect wait is running.
        ASSERT_TRUE(QTest::qWaitFor([&] { return activeTimer() && fake->resets() == 1; }, 20000));
        activeTimer()->stop(); // the test lets the wait run out itself
        // The second reader's attach is held by the hook set above.
        fake->plug(QStringLiteral("SN0002"), reader("2.4.8"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.isHeld(); }, 20000));
    QCoreApplication::sendPostedEvents(); // the timer of this wait has started
    // The expiry arrives while the gate holds the attach or the recognition at the case's moment.
    mgr->reconnectTimeout();
    // The logged decision at the expiry itself: ended now, deferred until the attach is done, or
    // ignored.
    ASSERT_TRUE(log.contains(c.logLine)) << qPrintable(log.text());
    // Lets the held attach or recognition finish, so a deferred decision is made now.
    gate.release();
    ASSERT_TRUE(rec->waitFinished(c.results.size()));
    settle();
    // Before any attach, and during another reader's attach with the target away, the attempt
    // fails. During the target's own attach, or after it was recognised, it succeeds.
    EXPECT_EQ(rec->finished, c.results);
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
}

INSTANTIATE_TEST_SUITE_P(
    Manager, ReconnectExpiryTest,
    ::testing::Values(
        ExpiryCase{"BeforeTheAttach", ExpiryMoment::BeforeTheAttach, {RESULT_FAILURE}, SW_RECONNECT_TIMEOUT,
                   "Reader failed to reconnect"},
        ExpiryCase{"DuringTheAttach", ExpiryMoment::DuringTheAttach, {RESULT_SUCCESS}, SW_NO_ERROR,
                   "Reconnect timer expired while a reader attaches; decided once its attach is done"},
        ExpiryCase{"AfterItWasRecognised", ExpiryMoment::AfterItWasRecognised, {RESULT_SUCCESS}, SW_NO_ERROR,
                   "Reconnect timer expired after the reader came back, ignored"},
        ExpiryCase{"DuringAnotherReadersAttach", ExpiryMoment::DuringAnotherReadersAttach, {RESULT_FAILURE},
                   SW_RECONNECT_TIMEOUT,
                   "Reconnect timer expired while a reader attaches; decided once its attach is done"}),
    [](const ::testing::TestParamInfo<ExpiryCase>& info) { return std::string(info.param.name); });

// A sender error ends a running attempt when its command was for the target;
// one for any other reader (one that left, another attempt's) ends nothing.
TEST_F(ManagerFakeTest, SenderErrorAbortsARunningAttemptOnly)
{
    start();
    fake->setFault(QStringLiteral("$marketlev?"), Fault::Silent);
    plug(reader("2.2.13"));
    const int id = mgr->getDeviceIds().value(0);
    // While idle, a sender error for the attached reader is logged as a detach and ends nothing.
    mgr->senderError(0, id);
    EXPECT_TRUE(log.contains("Device detached, issue reported by detach logic"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec->finished.empty());

    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getState() == UP_STATE_CHECK_MARKET_LEVEL; }, 5000));
    // Errors for another reader's id, status 0 and kReaderGone, are logged as not for the target
    // and leave the state unchanged.
    for (const int status : {0, UpgradeTransport::kReaderGone})
        mgr->senderError(status, id + 1);
    EXPECT_TRUE(log.contains("The failed command was for reader " + QString::number(id + 1) + ", not the target"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec->finished.empty());
    EXPECT_EQ(mgr->getState(), UP_STATE_CHECK_MARKET_LEVEL);
    // The same error for the target's id ends the running attempt as a send-thread error.
    mgr->senderError(0, id);
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(rec->lastResult(), 0);
    EXPECT_EQ(mgr->getSwCause(), SW_SEND_THREAD_ERROR);
}

// The transport refusing a command reaches the manager through the sender's
// workError: the attempt ends as a send-thread error with the transport's code.
TEST_F(ManagerFakeTest, TransportRefusingACommandIsASendThreadError)
{
    start();
    // The transport refuses the market query, which the manager sees as a send-thread error with
    // the transport's code 0.
    fake->setFault(QStringLiteral("$marketlev?"), Fault::Refused);
    EXPECT_EQ(upgrade(reader("2.2.13")), RESULT_FAILURE);
    EXPECT_EQ(mgr->getSwCause(), SW_SEND_THREAD_ERROR);
    EXPECT_EQ(mgr->getFwCause(), 0);
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
    EXPECT_TRUE(log.contains("Error sending command 0"));
    settle();
    EXPECT_EQ(rec->finished.size(), 1u);
}

// A stopping program ends the running attempt through the abort path; with none
// running there is nothing to end.
TEST_F(ManagerFakeTest, AbortAttemptEndsOnlyARunningAttempt)
{
    start();
    fake->setFault(QStringLiteral("$marketlev?"), Fault::Silent);
    plug(reader("2.2.13"));
    // Nothing is running, so abortAttempt returns false.
    EXPECT_FALSE(mgr->abortAttempt(QStringLiteral("Stopped by SIGTERM")));

    int unlocks = 0;
    // Counts the reader lock releases, to show the abort gives the lock back once.
    fake->setUnlockHook([&] { ++unlocks; });
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getState() == UP_STATE_CHECK_MARKET_LEVEL; }, 5000));
    const int unlocksBefore = unlocks;
    EXPECT_TRUE(mgr->abortAttempt(QStringLiteral("Stopped by SIGTERM")));
    // The result is emitted before abortAttempt returns, so the check needs no wait.
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE}) << "emitted before abortAttempt returns";
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
    EXPECT_EQ(mgr->getSwCause(), SW_UNKNOWN);
    EXPECT_EQ(mgr->getPossibleIssue(), "Stopped by SIGTERM");
    EXPECT_TRUE(mgr->getEndTime().isValid());
    EXPECT_EQ(mgr->getTargetDevice(), nullptr);
    // The reader stays named as the previous target, so the report can still find it.
    EXPECT_NE(mgr->getPreviousTarget(), nullptr) << "the report still names the reader";
    EXPECT_EQ(unlocks, unlocksBefore + 1) << "the reader's lock is released";
    EXPECT_TRUE(log.contains("Stopping the attempt in UP_STATE_CHECK_MARKET_LEVEL: Stopped by SIGTERM"));
    // A second abort finds nothing running and returns false.
    EXPECT_FALSE(mgr->abortAttempt(QStringLiteral("Stopped by SIGTERM")));
    settle();
    EXPECT_EQ(rec->finished.size(), 1u);
    // The hook captures the local counter by reference. Clearing it stops the fake, which lives
    // until TearDown, from calling it afterwards.
    fake->setUnlockHook(nullptr);
}

// Replies and progress move an attempt only when they are its target's: outside
// an attempt, or from any other reader (one that left, one beside the target),
// they end and advance nothing.
TEST_F(ManagerFakeTest, CallbacksOutsideTheirStateChangeNothing)
{
    start();
    fake->setFault(QStringLiteral("$marketlev?"), Fault::Silent);
    plug(reader("2.2.13"));
    const int id = mgr->getDeviceIds().value(0);
    // Progress for the target's id while idle is ignored, and no progress signal is emitted.
    mgr->ProgressCallback(37, 2, id);
    EXPECT_TRUE(log.contains("Ignore progress callback when in idle state"));
    // A partial reply, a reply from an unknown id and a reply with status 0 for the target are
    // each logged as ignored, since no upgrade command is waiting.
    unsigned char partial[] = "16,1";
    mgr->CommandCallback(id, 2, partial);
    unsigned char reply[] = "1\r\n";
    mgr->CommandCallback(id + 40, 1, reply);
    mgr->CommandCallback(id, 0, reply);
    EXPECT_EQ(log.count("ignored, it answers no command of a running upgrade"), 3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec->finished.empty());
    EXPECT_TRUE(rec->progress.empty());

    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getState() == UP_STATE_CHECK_MARKET_LEVEL; }, 5000));
    unsigned char market[] = "1,0,1,0\r\n";
    // During the attempt, replies and progress from id+1 are ignored even though they carry the
    // market value that the attempt waits for.
    mgr->CommandCallback(id + 1, 1, market);
    mgr->CommandCallback(id + 1, 0, market);
    mgr->ProgressCallback(7, 0, id + 1);
    EXPECT_TRUE(log.contains("Reply from reader " + QString::number(id + 1) + " ignored"));
    EXPECT_TRUE(log.contains("Progress of reader " + QString::number(id + 1) + " ignored, it is not the target"));
    QCoreApplication::processEvents();
    EXPECT_EQ(mgr->getState(), UP_STATE_CHECK_MARKET_LEVEL);
    EXPECT_TRUE(rec->finished.empty());
    // Ends the attempt that waits for the silent market reply.
    EXPECT_TRUE(mgr->abortAttempt(QStringLiteral("end of test")));
}

TEST_F(ManagerFakeTest, SequentialUpgradesSetting)
{
    start();
    struct Case
    {
        const char* value;
        bool allowed;
        const char* logLine;
    };
    // "False" disables sequential upgrades. "xtRUEx" and "TrueFalse" both allow them, so a true
    // found in any case and any position wins, even next to false. A value with neither, "maybe",
    // allows them with its own log line.
    for (const Case& c : {Case{"False", false, "Config file disables multiple upgrades"},
                          Case{"xtRUEx", true, "Config file allows multiple upgrades"},
                          Case{"TrueFalse", true, "Config file allows multiple upgrades"},
                          Case{"maybe", true, "No match for allowing sequential upgrades"}}) {
        mgr->applySequentialUpgradesSetting(c.value);
        EXPECT_EQ(mgr->getAllowSequentialUpgrades(), c.allowed) << c.value;
        // The setting's line must be the last one logged.
        EXPECT_TRUE(log.lines().last().contains(c.logLine)) << c.value;
    }
    mgr->applySequentialUpgradesSetting("False");
    const int lines = log.lines().size();
    // An empty value leaves the earlier "False" in place and logs nothing.
    mgr->applySequentialUpgradesSetting(""); // no value: unchanged, nothing logged
    EXPECT_FALSE(mgr->getAllowSequentialUpgrades());
    EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(ManagerFakeTest, DetachDuringTheStartWaitEndsQuietly)
{
    start();
    plug(reader("2.2.13"));
    // The reader leaves while the starter holds its lock and waits.
    fake->setLockHook([this](int) {
        fake->unplug();
        fake->drain();
    });
    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(rec->waitFinished());
    EXPECT_EQ(mgr->getSwCause(), SW_NO_TARGET_DEVICE);
    // The starter, once the lock answers, logs the detach that ended the attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("Device detached while waiting after locking semaphore"); },
                                5000));
    // No command reached the reader.
    EXPECT_TRUE(fake->commands().isEmpty());
}

} // namespace
