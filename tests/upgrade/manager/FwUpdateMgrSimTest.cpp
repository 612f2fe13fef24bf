// Whole attempts over the whole stack (manager, transport facade, device access
// layer, HID seam) against the simulated reader, at a short time scale. Each
// scenario ends with its upgrade-finished results, causes, key log lines and the
// reader's memory afterwards; a scenario marked `resume` then plugs the reader in
// again and must finish the interrupted upgrade.

#include "SimStack.h"

#include "upgrade/DeviceUpgradeInfo.h"

#include <QTest>
#include <gtest/gtest.h>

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

class ManagerSimTest : public ::testing::TestWithParam<SimCase>, protected SimStack
{
protected:
    void startStack(const QString& matrix = standardMatrix())
    {
        // A reader of its own per test: the simulator keeps reader memory by serial.
        static int readers = 0;
        serial = QStringLiteral("SN%1").arg(++readers, 4, 10, QLatin1Char('0'));
        SimStack::startStack(matrix);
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

    void TearDown() override { stopStack(); }

    QString serial;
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
        // Interrupted upgrades, finished from the resume record. A download whose
        // reader leaves ends as the reader's leaving, not with the flash layer's code.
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

} // namespace
