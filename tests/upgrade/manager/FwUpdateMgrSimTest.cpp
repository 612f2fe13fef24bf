// Whole attempts over the whole stack (manager, transport facade, device access
// layer, HID seam) against the simulated reader, at a short time scale. Each
// scenario ends with its upgrade-finished results, causes, key log lines and the
// reader's memory afterwards; a scenario marked `resume` then plugs the reader in
// again and must finish the interrupted upgrade.

#include "SimStack.h"

#include "upgrade/DeviceUpgradeInfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

// Scenarios leave the trailing fields they do not need at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace mgrtest;

namespace {

struct SimCase
{
    const char* name;
    QMap<QString, QString> state;   // the reader's memory at plug
    QStringList faults;             // simulator fault specs for the first attempt
    std::vector<int> results;       // upgradeFinished values of the first attempt
    int swCause = 0;
    int fwCause = 0;                // -1: whatever flash-layer code the transfer reports
    QStringList logLines;
    QMap<QString, QString> endState; // reader memory at the end
    bool resume = false;            // then plug in again and finish the upgrade
    bool force = false;
    int resumeResult = RESULT_SUCCESS; // the last result of the resumed attempt
};

void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

QMap<QString, QString> on(const QString& version, QMap<QString, QString> more = {})
{
    more.insert(QStringLiteral("version"), version);
    return more;
}

const QMap<QString, QString> kUpgraded{{"version", "2.4.8"},   {"uom", "1"},
                                       {"lang", "16"},         {"langset", "16,17,18,6"},
                                       {"brandname", "Corvane Meridia"}};

const QMap<QString, QString> kUntouched{{"uom", "1"}, {"brandname", "Corvane Meridia"}};

// The stack with one reader of its own per test (the simulator keeps reader
// memory by serial).
class OneReaderStack : protected SimStack
{
protected:
    void startStack(const QString& matrix = standardMatrix(), std::shared_ptr<FWUpdateLib> lib = nullptr,
                    const TransportWrapper& wrap = {})
    {
        static int readers = 0;
        serial = QStringLiteral("SN%1").arg(++readers, 4, 10, QLatin1Char('0'));
        SimStack::startStack(matrix, std::move(lib), wrap);
    }

    void plug(const QMap<QString, QString>& state = {}) { plugReader(serial, state); }

    // Starts an attempt on the attached reader; true when it ended with `count` results.
    bool attempt(size_t count, bool force = false)
    {
        const size_t before = rec->finished.size();
        mgr->setTargetDeviceInfo();
        if (!mgr->updateTargetDeviceFirmware(force))
            return false;
        return rec->waitFinished(before + count, 60000);
    }

    void expectMemory(const QMap<QString, QString>& expected)
    {
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(sim->state(serial, it.key()), it.value()) << qPrintable(it.key());
    }

    QString serial;
};

class ManagerSimTest : public ::testing::TestWithParam<SimCase>, protected OneReaderStack
{
protected:
    void TearDown() override { stopStack(); }
};

TEST_P(ManagerSimTest, Scenario)
{
    const SimCase& c = GetParam();
    startStack();
    plug(c.state);
    for (const QString& fault : c.faults)
        ASSERT_TRUE(sim->injectFault(serial, fault)) << qPrintable(fault);

    ASSERT_TRUE(attempt(c.results.size(), c.force)) << "no end within the bounded time";
    EXPECT_EQ(rec->finished, c.results);
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    if (c.fwCause >= 0) {
        EXPECT_EQ(mgr->getFwCause(), c.fwCause);
    }
    for (const QString& line : c.logLines)
        EXPECT_TRUE(log.contains(line)) << "missing log line: " << qPrintable(line);

    if (c.resume) {
        ASSERT_EQ(rec->finished.back(), 0);
        sim->clearFaults(serial);
        // Every interruption here takes the reader off the bus; plug it in again (a reader
        // still in its restart pause is simply plugged at once) and wait for its attach.
        ASSERT_TRUE(sim->waitForLogLine(QStringLiteral("%1 EV (unplug|restart)").arg(serial), 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getDeviceIds().isEmpty(); }, 10000));
        const size_t attachedBefore = rec->attached.size();
        sim->plug(serial, {});
        ASSERT_TRUE(rec->waitAttached(attachedBefore + 1));
        if (c.resumeResult == RESULT_SUCCESS) {
            EXPECT_EQ(sim->state(serial, "uom"), "255") << "an interrupted upgrade leaves its mark";
        }
        const size_t before = rec->finished.size();
        mgr->setTargetDeviceInfo();
        ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rec->finished.empty() && rec->finished.back() != RESULT_NOTICE &&
                                                 rec->finished.size() > before; },
                                    60000));
        EXPECT_EQ(rec->finished.back(), c.resumeResult);
    }
    // Settle: no late signal may follow the end.
    const size_t ended = rec->finished.size();
    QTest::qWait(300);
    EXPECT_EQ(rec->finished.size(), ended);
    expectMemory(c.endState);
    if (rec->finished.back() == RESULT_SUCCESS && c.endState.value("version") == "2.4.8") {
        EXPECT_EQ(rec->progress.back(), std::make_pair(100, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Manager, ManagerSimTest,
    ::testing::Values(
        // Whole upgrades.
        SimCase{"From2_2_13", on("2.2.13"), {}, {1}, 0, 0,
                {"Bootloader update in progress", "Firmware update in progress",
                 "Correct version, start updating configuration", "Upgrade finished with validated UOM"},
                kUpgraded},
        SimCase{"From2_1_2WithOpAmp", on("2.1.2", {{"uom", "0"}, {"lang", "17"}}), {}, {1}, 0, 0,
                {"OP-AMP required", "Valid op amp value 1"},
                {{"version", "2.4.8"}, {"uom", "0"}, {"lang", "17"}, {"iopamp", "1"},
                 {"brandname", "Corvane Meridia"}}},
        SimCase{"From2_2_9WithOpAmp", on("2.2.9"), {}, {1}, 0, 0, {"OP-AMP required"},
                {{"version", "2.4.8"}, {"iopamp", "1"}, {"brandname", "Corvane Meridia"}}},
        SimCase{"UpToDate", on("2.4.8"), {}, {7}, 0, 0, {"Match, already upgraded [2.4.8]"}, kUntouched},
        SimCase{"UpToDateWithLeftoverRecord", on("2.4.8", {{"brandname", "2.2.13*1*16"}}), {}, {1}, 0, 0,
                {"Fixing brand name, otherwise reader is ready to go 2.2.13*1*16"}, kUntouched},
        SimCase{"UpToDateResumedConfiguration",
                on("2.4.8", {{"uom", "255"}, {"brandname", "2.2.9*0*17"}, {"langset", "16,17,18,6"}}), {}, {8, 1}, 0,
                0, {"Target is now 2.4.8"},
                {{"uom", "0"}, {"lang", "17"}, {"iopamp", "1"}, {"brandname", "Corvane Meridia"}}},
        // Identification failures.
        SimCase{"MarketMismatch", on("2.2.13", {{"marketlev", "1,0,1,1"}}), {}, {0}, SW_INVALID_MARKET, 0,
                {"Markets don't match [1,0,1,0] != [1,0,1,1]"}, kUntouched},
        SimCase{"LanguageSetMismatch", on("2.2.13", {{"langset", "16,17"}}), {}, {0}, SW_INVALID_LANGUAGE, 0,
                {"Languages don't match [16,17,18] != [16,17]"}, kUntouched},
        SimCase{"ActiveSensor", on("2.2.13", {{"sensor", "1"}}), {}, {4}, 0, 0, {"Active sensor, query user [1]"},
                kUntouched},
        SimCase{"ActiveSensorForced", on("2.2.13", {{"sensor", "1"}}), {}, {1}, 0, 0, {}, kUpgraded, false, true},
        SimCase{"InvalidInitialUom", on("2.2.13", {{"uom", "7"}}), {}, {0}, SW_INVALID_INITIAL_UOM, 0,
                {"Invalid initial UOM [7]"}, {{"uom", "7"}, {"brandname", "Corvane Meridia"}}},
        SimCase{"FailBrandName", on("2.2.13"), {"fail cmd:$brandname?"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$brandname?]"}, kUntouched},
        SimCase{"FailMarket", on("2.2.13"), {"fail cmd:$marketlev?"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$marketlev?]"}, kUntouched},
        SimCase{"FailLanguageSet", on("2.2.13"), {"fail cmd:$langset?"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$langset?]"}, kUntouched},
        SimCase{"FailSensor", on("2.2.13"), {"fail cmd:$sensor?"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$sensor?]"}, kUntouched},
        SimCase{"FailSetInvalidUom", on("2.2.13"), {"fail cmd:$uom nth=1"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$uom,255]"},
                {{"uom", "1"}, {"brandname", "2.2.13*1*16"}}},
        SimCase{"UnplugAtUom", on("2.2.13"), {"unplug cmd:$uom?"}, {0}, SW_NO_TARGET_DEVICE, 0,
                {"Detach from a device being upgraded"}, kUntouched},
        SimCase{"UnplugAtLanguage", on("2.2.13"), {"unplug cmd:$lang?"}, {0}, SW_NO_TARGET_DEVICE, 0,
                {"Detach from a device being upgraded"}, kUntouched},
        SimCase{"SilentReader", on("2.2.13"), {"silent cmd:$marketlev?"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$marketlev?]"}, kUntouched},
        // Faults of the later steps.
        SimCase{"FailBootrestore", on("2.2.13"), {"fail cmd:$bootrestore"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$bootrestore]"}},
        SimCase{"FirmwareWrongCrc", on("2.2.13"), {"wrong-crc code:25"}, {0}, SW_NO_ERROR, 6,
                {"Upgrade abort on command status 0 error (6)"}},
        SimCase{"FailScriptLine", on("2.2.13"), {"fail cmd:$langset"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Retreive reader events because we had an error", "Reader event log"}},
        SimCase{"SilentFinalUomCheck", on("2.2.13"), {"silent cmd:$uom? nth=4"}, {0}, SW_SEND_COMMAND_LOGIC_ERROR, 0,
                {"Upgrade aborting, failed to send a command [$uom?]"}},
        // A reader that stays plugged but no longer answers a record: the flash
        // layer's time-out (5) is the cause.
        SimCase{"SilentInFirmware", on("2.2.13"), {"silent code:24 nth=5"}, {0}, SW_NO_ERROR, 5,
                {"Timeout waiting for response from 24 command", "Upgrade abort on command status 0 error (5)"}},
        // Back from its last restart, it leaves while its unit of measure is checked.
        SimCase{"UnplugAtFinalUomCheck", on("2.2.13"), {"unplug cmd:$uom? nth=4"}, {0}, SW_NO_TARGET_DEVICE, 0,
                {"Detach from a device being upgraded"}, kUpgraded},
        // Interrupted upgrades, finished from the resume record. A download whose
        // reader leaves ends as the reader's leaving: result 0, SW_NO_TARGET_DEVICE,
        // no firmware cause.
        SimCase{"ResumeAfterUnplugInBootloader", on("2.2.13"), {"unplug code:31 nth=20"}, {0}, SW_NO_TARGET_DEVICE,
                0, {"Upgrade abort, the reader left during the bootloader download"}, kUpgraded, true},
        SimCase{"ResumeAfterUnplugInFirmware", on("2.2.13"), {"unplug code:24 nth=5"}, {0}, SW_NO_TARGET_DEVICE, 0,
                {"Upgrade abort, the reader left during the firmware download"}, kUpgraded, true},
        SimCase{"ResumeAfterUnplugInConfiguration", on("2.2.13"), {"unplug cmd:$lang nth=1"}, {0},
                SW_NO_TARGET_DEVICE, 0, {"Detach from a device being upgraded"}, kUpgraded, true},
        // Leaves at a reset (after "$bootrestore", after the firmware, the final reboot)
        // and does not come back by itself.
        SimCase{"ResumeAfterBootloaderRestart", on("2.2.13"), {"unplug code:19 nth=1"}, {0}, SW_RECONNECT_TIMEOUT,
                0, {"Reader failed to reconnect"}, kUpgraded, true},
        // The transport waits for the answer to its reset after a good last record:
        // the download fails, as the reader's leaving.
        SimCase{"ResumeAfterFirmwareRestart", on("2.2.13"), {"unplug code:19 nth=2"}, {0}, SW_NO_TARGET_DEVICE, 0,
                {"gone while waiting for response from 19 command",
                 "Upgrade abort, the reader left during the firmware download"},
                kUpgraded, true},
        // Everything was written; only the confirmation was missing: nothing left to do.
        SimCase{"ResumeAfterFinalReboot", on("2.2.13"), {"unplug code:19 nth=3"}, {0}, SW_RECONNECT_TIMEOUT, 0,
                {"Reader failed to reconnect"}, kUpgraded, true, false, RESULT_NOTHING_TO_DO}),
    [](const ::testing::TestParamInfo<SimCase>& info) { return std::string(info.param.name); });

class ManagerSimChainTest : public ManagerSimTest
{
};

TEST_F(ManagerSimChainTest, ChainedMatrixRunsStepByStep)
{
    startStack(writeMatrix({{"2.2.13", "2.3.0"},
                                {"2.3.0", "2.4.8", true, "16,17,18,6"},
                                {"2.4.8", "uptodate"}}));
    plug(on("2.2.13"));
    auto first = mgr->setTargetDeviceInfo();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->steps, 2);
    ASSERT_TRUE(attempt(1));
    ASSERT_EQ(rec->finished.back(), RESULT_SUCCESS);
    EXPECT_EQ(sim->state(serial, "version"), "2.3.0");
    ASSERT_TRUE(attempt(1));
    ASSERT_EQ(rec->finished.back(), RESULT_SUCCESS);
    expectMemory(kUpgraded);
    auto last = mgr->getDeviceInfo(mgr->getDeviceIds().value(0));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->upToDate);
}

// ---- a reader that stops taking reports -----------------------------------------------
//
// A reader that closes its connection mid-download but stays on the bus has not
// left: the download fails as a request not answered (5), not as the reader's
// leaving, and the reader counts as not answering until it is plugged again. The
// same reader pulled at that moment has left.

struct StopCase
{
    const char* name;
    const char* fault;
    int swCause;
    int fwCause;
    const char* logLine;
    int notAnswering; // readers counted as not answering after the end
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ManagerStoppedReaderTest : public ::testing::TestWithParam<StopCase>, protected OneReaderStack
{
protected:
    void TearDown() override { stopStack(); }
};

TEST_P(ManagerStoppedReaderTest, HasLeftOnlyWhenItIsOffTheBus)
{
    const StopCase& c = GetParam();
    startStack(writeMatrix({{"2.2.13", "2.4.8", false}, {"2.4.8", "uptodate"}}));
    plug(on("2.2.13"));
    ASSERT_TRUE(sim->injectFault(serial, c.fault));
    ASSERT_TRUE(attempt(1)) << "no end within the bounded time";
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    EXPECT_EQ(mgr->getFwCause(), c.fwCause);
    EXPECT_TRUE(log.contains(c.logLine)) << "missing log line: " << c.logLine;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getSilentReaders() == c.notAnswering; }, 10000));
    EXPECT_TRUE(mgr->getDeviceIds().isEmpty());
    if (c.notAnswering) {
        EXPECT_TRUE(log.contains("stopped taking reports")) << "the log says the reader does not answer";
        // Pulled out at last: no longer counted.
        ASSERT_TRUE(sim->unplug(serial));
        EXPECT_TRUE(QTest::qWaitFor([&] { return mgr->getSilentReaders() == 0; }, 10000));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(rec->finished.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Manager, ManagerStoppedReaderTest,
    ::testing::Values(StopCase{"ClosedButPlugged", "close code:24 nth=5", SW_NO_ERROR, 5,
                               "Upgrade abort on command status 0 error (5)", 1},
                      StopCase{"Pulled", "unplug code:24 nth=5", SW_NO_TARGET_DEVICE, 0,
                               "Upgrade abort, the reader left during the firmware download", 0}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---- a reader pulled at a chosen moment ---------------------------------------------
//
// A reader pulled while the manager talks to it is met first by one of three paths:
// a send that finds it gone, a wait that its removal ends, or its detach. PullGate
// holds the chosen request (a flash request of the download, or a text command)
// until the test has pulled the reader, and then either holds the reader's detach
// back until the attempt has ended or lets it reach the manager before the request
// goes on: each order is met in every run, not by chance.

class PullGate
{
public:
    // Holds flash request `code` (or, with code -1, the text `command`) at its nth sending.
    void arm(int code, const QByteArray& command, int nth, bool holdDetach)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_code = code;
        m_command = command;
        m_nth = nth;
        m_seen = 0;
        m_holdDetach = holdDetach;
        m_held = m_released = m_ended = false;
        m_sentResult.reset();
    }

    // Sending threads: returns when the request may go; true for the held one.
    bool pass(int code, const char* command)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool match = m_code >= 0 ? code == m_code : command && m_command == command;
        if (!match || ++m_seen != m_nth)
            return false;
        m_held = true;
        m_changed.wait(lock, [this] { return m_released; });
        return true;
    }

    bool held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }

    // The held request's send has returned, with this result.
    void sent(int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sentResult = result;
    }

    std::optional<int> sentResult()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sentResult;
    }

    // The held request goes on (the detach stays held until the attempt ends).
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    // Nothing is held any more (teardown).
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
            m_holdDetach = false;
        }
        m_changed.notify_all();
    }

    void attemptEnded()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    // The facade's detach callback (input thread): a detach that comes while the
    // request is held waits until the attempt has ended.
    static void detach(int index);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_code = -1;
    QByteArray m_command;
    int m_nth = 0;
    int m_seen = 0;
    bool m_holdDetach = false;
    bool m_held = false;
    bool m_released = false;
    bool m_ended = false;
    std::optional<int> m_sentResult;
};

PullGate g_gate;

void PullGate::detach(int index)
{
    {
        std::unique_lock<std::mutex> lock(g_gate.m_mutex);
        g_gate.m_changed.wait(lock, [] { return !(g_gate.m_holdDetach && g_gate.m_held) || g_gate.m_ended; });
    }
    FwUpdateMgr::deviceDetachThunk(index);
}

// The facade whose flash requests pass the gate.
class GatedLib : public FWUpdateLib
{
public:
    GatedLib() : FWUpdateLib(&FwUpdateMgr::deviceAttachThunk, &PullGate::detach) {}
    // The worker and the input thread end while this class's overrides still stand.
    ~GatedLib() override
    {
        stopDownloadWorker();
        StopListening();
    }

    // Passes of the input thread's loop: one that begins after a removal was seen
    // comes after its entry was freed.
    std::atomic<int> inputPasses{0};

protected:
    WriteResult sendFlashRequest(int handle, unsigned char code, const unsigned char* payload, int length) override
    {
        g_gate.pass(code, nullptr);
        return FWUpdateLib::sendFlashRequest(handle, code, payload, length);
    }

    std::chrono::steady_clock::time_point OnInputIdle() override
    {
        ++inputPasses;
        return FWUpdateLib::OnInputIdle();
    }
};

// The manager's transport, whose text commands pass the gate.
class GatedTransport : public UpgradeTransport
{
public:
    explicit GatedTransport(std::shared_ptr<UpgradeTransport> inner) : m_inner(std::move(inner)) {}

    void startListening() override { m_inner->startListening(); }
    void stopListening() override { m_inner->stopListening(); }
    int sendCommand(const char* text, ResponseCallback callback, int device) override
    {
        const bool held = g_gate.pass(-1, text);
        const int result = m_inner->sendCommand(text, callback, device);
        if (held)
            g_gate.sent(result);
        return result;
    }
    int upgradeBootloader(const QByteArray& image, ProgressCallback callback, int device) override
    {
        return m_inner->upgradeBootloader(image, callback, device);
    }
    int upgradeFirmware(const QByteArray& image, ProgressCallback callback, int device) override
    {
        return m_inner->upgradeFirmware(image, callback, device);
    }
    QString serialNumber(int device) override { return m_inner->serialNumber(device); }
    QString version(int device) override { return m_inner->version(device); }
    QString lockName(int device) override { return m_inner->lockName(device); }
    QStringList heldLockNames() override { return m_inner->heldLockNames(); }
    void resetReader(int device) override { m_inner->resetReader(device); }
    LockResult lockFirmwareUpgradeLock(int device) override { return m_inner->lockFirmwareUpgradeLock(device); }
    LockResult tryFirmwareUpgradeLock(int device) override { return m_inner->tryFirmwareUpgradeLock(device); }
    void unlockFirmwareUpgradeLock(int device) override { m_inner->unlockFirmwareUpgradeLock(device); }
    void setReaderTroubleCallback(ReaderTroubleCallback callback) override
    {
        m_inner->setReaderTroubleCallback(callback);
    }

private:
    std::shared_ptr<UpgradeTransport> m_inner;
};

struct PullCase
{
    const char* name;
    int code;            // the flash request held, or -1 for the text command
    const char* command; // its text, with its line feed
    int nth;             // its sending that is held
    bool detachFirst;    // the detach reaches the manager before the request goes on
    bool paced = false;
    QStringList faults = {};
    int swCause = SW_NO_TARGET_DEVICE;
    int fwCause = 0;
    const char* logLine = "Upgrade abort, the reader left during the firmware download";
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class ManagerPullTest : public ::testing::TestWithParam<PullCase>, protected OneReaderStack
{
protected:
    void TearDown() override
    {
        g_gate.open();
        stopStack();
    }
};

TEST_P(ManagerPullTest, GivesOneReportWhicheverPathMeetsThePullFirst)
{
    const PullCase& c = GetParam();
    g_gate.arm(c.code, c.command, c.nth, !c.detachFirst);
    // Straight to the firmware download: no bootloader row.
    startStack(writeMatrix({{"2.2.13", "2.4.8", false}, {"2.4.8", "uptodate"}}), std::make_shared<GatedLib>(),
               [](std::shared_ptr<UpgradeTransport> inner) { return std::make_shared<GatedTransport>(inner); });
    QObject::connect(mgr.get(), &FwUpdateMgr::upgradeFinished, mgr.get(), [](int) { g_gate.attemptEnded(); },
                     Qt::DirectConnection);
    plug(on("2.2.13"));
    ASSERT_TRUE(sim->setPacing(c.paced));
    for (const QString& fault : c.faults)
        ASSERT_TRUE(sim->injectFault(serial, fault)) << qPrintable(fault);

    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([] { return g_gate.held(); }, 60000)) << "the request was never sent";
    const size_t detached = rec->detached.size();
    ASSERT_TRUE(sim->unplug(serial));
    if (c.detachFirst) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return rec->detached.size() > detached; }, 20000));
    }
    g_gate.release();

    ASSERT_TRUE(rec->waitFinished(1, 60000)) << "no end within the bounded time";
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), c.swCause);
    EXPECT_EQ(mgr->getFwCause(), c.fwCause);
    EXPECT_TRUE(log.contains(c.logLine)) << "missing log line: " << c.logLine;
    EXPECT_FALSE(log.contains("ERROR", "unlockFirmwareUpgradeLock")) << "a reader that left holds no lock";
    // Both paths that could end the attempt have run once the detach (held back
    // until the end, or let through first) has reached the manager; a second end
    // would be posted with or before its signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec->detached.size() > detached; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(rec->finished.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Manager, ManagerPullTest,
    ::testing::Values(
        // The firmware download: the send of the held request finds the reader gone
        // while its detach is held back, or the detach comes first.
        PullCase{"FirstRecord", 24, nullptr, 1, false},
        PullCase{"MidStream", 24, nullptr, 40, false},
        PullCase{"MidStreamPaced", 24, nullptr, 40, false, true},
        PullCase{"MidStreamDetachFirst", 24, nullptr, 40, true},
        PullCase{"MidStreamPacedDetachFirst", 24, nullptr, 40, true, true},
        PullCase{"LastRecord", 25, nullptr, 1, false},
        PullCase{"ResetAfterTheLastRecordsAnswer", 19, nullptr, 1, false},
        PullCase{"ResetAfterTheLastRecordsAnswerPaced", 19, nullptr, 1, false, true},
        PullCase{"ResetAfterARefusedLastRecord", 19, nullptr, 1, false, false, {"wrong-crc code:25"}, SW_NO_ERROR,
                 6, "Upgrade abort on command status 0 error (6)"},
        PullCase{"SectionErase", 30, nullptr, 1, false},
        PullCase{"SectionWrite", 31, nullptr, 3, false},
        PullCase{"UiHeaderRead", 29, nullptr, 1, false},
        // Back from its last restart, while its unit of measure is checked.
        PullCase{"FinalCheck", -1, "$uom?\n", 4, false, false, {}, SW_NO_TARGET_DEVICE, 0,
                 "Upgrade abort, the reader left before the command reached it"},
        PullCase{"FinalCheckDetachFirst", -1, "$uom?\n", 4, true, false, {}, SW_NO_TARGET_DEVICE, 0,
                 "Detach from a device being upgraded"}),
    [](const ::testing::TestParamInfo<PullCase>& info) { return std::string(info.param.name); });

// ---- a command on its way when its target leaves ------------------------------------
//
// The target (entry 0) leaves while one of the attempt's commands is held before the
// transport; once its detach has come and its entry is free, the command goes on.
// Another reader is then attached beside it (entry 1), still attaching without ever
// answering (entry 1, its lock taken), or new in the freed entry 0 (attaching, its
// lock taken). The command reaches nobody: the other reader gets no text and no
// reset, the attempt ends once, as the target's leaving, with one report.

enum class OtherReader { Attached, SilentInTheNextEntry, NewInTheFreedEntry };

struct StrayCase
{
    const char* name;
    const char* command; // with its line feed
    int nth;             // its sending that is held
    OtherReader other;
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class ManagerStrayCommandTest : public ::testing::TestWithParam<StrayCase>, protected OneReaderStack
{
protected:
    void TearDown() override
    {
        g_gate.open();
        stopStack();
    }

    // A reader that takes every frame in and answers none: its attach never ends
    // and its lock stays taken. Returns once the transport has pinged it.
    void plugSilent(const QString& otherSerial)
    {
        QJsonObject req{{"op", "plug"}, {"serial", otherSerial}, {"faults", QJsonArray{"mute"}}};
        ASSERT_TRUE(sim->request(req).value("ok").toBool()) << qPrintable(sim->lastError());
        ASSERT_TRUE(sim->waitForLogLine(otherSerial + " H>R 4 ", 20000)) << "never pinged";
    }
};

TEST_P(ManagerStrayCommandTest, ReachesNoOtherReader)
{
    const StrayCase& c = GetParam();
    g_gate.arm(-1, c.command, c.nth, false);
    auto lib = std::make_shared<GatedLib>();
    startStack(standardMatrix(), lib,
               [](std::shared_ptr<UpgradeTransport> inner) { return std::make_shared<GatedTransport>(inner); });
    plug(on("2.2.13"));
    ASSERT_EQ(mgr->getDeviceIds(), QList<int>{0}) << "the target holds entry 0";
    const QString other = serial + QStringLiteral("X");
    if (c.other == OtherReader::Attached)
        plugReader(other, on("2.4.8"));
    else if (c.other == OtherReader::SilentInTheNextEntry)
        plugSilent(other);

    mgr->setTargetDeviceInfo();
    ASSERT_TRUE(mgr->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(QTest::qWaitFor([] { return g_gate.held(); }, 60000)) << "the command was never sent";
    ASSERT_EQ(mgr->getTargetDevice()->deviceId % 12, 0) << "the target is in entry 0";
    const size_t detached = rec->detached.size();
    ASSERT_TRUE(sim->unplug(serial));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec->detached.size() > detached; }, 20000));
    const int passes = lib->inputPasses;
    ASSERT_TRUE(QTest::qWaitFor([&] { return lib->inputPasses > passes; }, 20000)) << "entry never freed";
    if (c.other == OtherReader::NewInTheFreedEntry)
        plugSilent(other);
    g_gate.release();

    ASSERT_TRUE(QTest::qWaitFor([] { return g_gate.sentResult().has_value(); }, 20000));
    EXPECT_EQ(*g_gate.sentResult(), UpgradeTransport::kReaderGone);
    // The sender's error reaches the manager on this thread, after the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("Device detached, issue reported by detach logic"); },
                                20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), SW_NO_TARGET_DEVICE);
    EXPECT_TRUE(log.contains("Detach from a device being upgraded"));
    EXPECT_TRUE(log.contains("has gone)")) << "the transport says why the command was not sent";
    EXPECT_FALSE(log.contains("Device no longer attached when cmd response received"));
    EXPECT_EQ(sim->commandCount({}, other), 0) << "the other reader got a command";
    EXPECT_TRUE(sim->hostFrameIndexes(32, other).empty()) << "text reached the other reader";
    EXPECT_TRUE(sim->hostFrameIndexes(19, other).empty()) << "a reset reached the other reader";
}

// Each command of the attempt that can be on its way when the target leaves.
const std::vector<std::pair<const char*, std::pair<const char*, int>>> kStrayCommands{
    {"FirstQuery", {"$brandname?\n", 1}},
    {"ResumeRecord", {"$brandname,2.2.13*1*16\n", 1}},
    {"InvalidUom", {"$uom,255\n", 1}},
    {"BootRestore", {"$bootrestore\n", 1}},
    {"ConfigurationPing", {"$sn?\n", 1}},
    {"ConfigurationLine", {"$langset,16,17,18,6\n", 1}},
    {"RestoredUom", {"$uom,1\n", 1}},
    {"FinalUomCheck", {"$uom?\n", 4}},
};

std::vector<StrayCase> strayCases()
{
    static std::vector<std::string> names; // the cases point into it
    const std::pair<OtherReader, const char*> others[] = {{OtherReader::Attached, "BesideAnAttachedReader"},
                                                          {OtherReader::SilentInTheNextEntry, "BesideASilentReader"},
                                                          {OtherReader::NewInTheFreedEntry, "WithANewReaderInItsEntry"}};
    names.reserve(kStrayCommands.size() * 3);
    std::vector<StrayCase> cases;
    for (const auto& [command, sending] : kStrayCommands)
        for (const auto& [other, where] : others) {
            names.push_back(std::string(command) + where);
            cases.push_back({names.back().c_str(), sending.first, sending.second, other});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Manager, ManagerStrayCommandTest, ::testing::ValuesIn(strayCases()),
                         [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

} // namespace
