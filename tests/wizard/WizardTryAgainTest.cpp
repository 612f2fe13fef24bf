// "Try Again" with the reader left plugged in: an attempt fails at one of nine
// points of a whole upgrade, because the reader falls silent there (the silence is
// lifted afterwards) or answers with a failure (spent after one answer). The user
// then presses Try Again, Next, Next as the failure page tells them; the reader is
// resumed to the target version with its settings restored, and each attempt
// writes and posts its own report. Small upgrade files keep each case short.
// Beside them, how soon a failure at the last firmware record reaches the page.

#include "WizardHarness.h"

#include "ManagerHarness.h"
#include "base/TimeScale.h"
#include "reporting/StatusPaths.h"
#include "TestMatrixResource.h"
#include "ui/KIVWizardPage.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/FwUpdateMgr.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace wizardtest;
using namespace wizardflow;

namespace {

struct TryAgainCase
{
    const char* name;
    const char* fault;             // simulator fault spec of the first attempt
    bool silence;                  // lifted before Try Again; else a failure answer, spent
    bool firstSucceeds = false;    // the first attempt tolerates the fault
};

void PrintTo(const TryAgainCase& c, std::ostream* os) { *os << c.name; }

const QString kSerial = QStringLiteral("SN0001");

// The outcome in the status report file the last attempt wrote.
QString writtenStatus()
{
    QFile file(getStatusFilePath());
    return file.open(QIODevice::ReadOnly) ? reportStatus(file.readAll()) : QStringLiteral("<no file>");
}

class AttemptTest : public WizardTest
{
protected:
    // Welcome -> Ready -> Upgrading, then the result page: its id, -1 when none came.
    int runAttempt()
    {
        clickNext();
        if (page() != Ready)
            return -1;
        clickNext();
        if (page() != Upgrading)
            return page(); // the Ready page judged the reader not upgradable
        if (!QTest::qWaitFor([&] { return page() == Success || page() == Failure; }, 150000))
            return -1;
        return page();
    }

    // The reader runs the target version with its own settings back.
    bool upgraded()
    {
        return sim().state(kSerial, "version") == "2.4.8" && sim().state(kSerial, "uom") == "1" &&
               sim().state(kSerial, "lang") == "16" && sim().state(kSerial, "brandname") == "Corvane Meridia";
    }
};

class TryAgainTest : public AttemptTest, public ::testing::WithParamInterface<TryAgainCase>
{
};

TEST_P(TryAgainTest, ReaderLeftPluggedInIsResumed)
{
    const TryAgainCase& c = GetParam();
    ASSERT_TRUE(registerTestMatrix(mgrtest::standardMatrix()));
    openWizard();
    plug(kSerial, {{"version", "2.2.13"}});
    ASSERT_TRUE(sim().injectFault(kSerial, QLatin1String(c.fault)));

    const int first = runAttempt();
    if (c.firstSucceeds) {
        EXPECT_EQ(first, Success);
        EXPECT_EQ(server->requests().size(), 1);
    } else {
        ASSERT_EQ(first, Failure);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests().size() == 1; }, 10000)) << "no report posted";
        EXPECT_EQ(reportStatus(server->requests().first().body), "Failure");
        EXPECT_EQ(writtenStatus(), "Failure");
        EXPECT_FALSE(upgraded()) << "the first attempt left nothing to do";
        if (c.silence) {
            ASSERT_TRUE(sim().clearFaults(kSerial));
        }
        // The reader stays attached (a reset it received brings it back by itself).
        FwUpdateMgr* manager = FwUpdateMgr::instance();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager->getDeviceIds().size() == 1; }, 20000));

        QPushButton* again = button(KIVWizard::CustomButton2);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->text(), "Try Again");
        again->click();
        ASSERT_EQ(page(), Welcome);
        ASSERT_EQ(runAttempt(), Success) << "Try Again did not resume the reader";
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests().size() == 2; }, 10000)) << "no second report";
        EXPECT_EQ(reportStatus(server->requests().last().body), "Success");
        EXPECT_EQ(writtenStatus(), "Success");
    }
    EXPECT_TRUE(upgraded()) << qPrintable(QJsonDocument(sim().stateAll(kSerial)).toJson());
}

// Nine points of a whole upgrade; the first restart of the reader (after its
// bootloader was saved) comes between the fourth and the fifth. The last records
// carry no status of their own: the failure answer there is the last record's.
INSTANTIATE_TEST_SUITE_P(
    Points, TryAgainTest,
    ::testing::Values(TryAgainCase{"IdentifySilent", "hang cmd:$marketlev?", true},
                      TryAgainCase{"IdentifyFails", "fail cmd:$marketlev?", false},
                      TryAgainCase{"AfterResumeRecordSilent", "hang cmd:$uom", true},
                      TryAgainCase{"AfterResumeRecordFails", "fail cmd:$uom", false},
                      TryAgainCase{"MidBootloaderSilent", "hang code:31 nth=20", true},
                      TryAgainCase{"MidBootloaderFails", "bad-status code:31 nth=20", false},
                      TryAgainCase{"BootloaderRestoreSilent", "hang cmd:$bootrestore", true},
                      TryAgainCase{"BootloaderRestoreFails", "fail cmd:$bootrestore", false},
                      TryAgainCase{"MidEraseSilent", "hang code:30 nth=3", true},
                      TryAgainCase{"MidEraseFails", "bad-status code:30 nth=3", false},
                      TryAgainCase{"MidRecordsSilent", "hang code:24 nth=20", true},
                      TryAgainCase{"LastRecordFails", "bad-status code:25", false},
                      TryAgainCase{"ConfigurationPingSilent", "hang cmd:$sn?", true},
                      // A refused ping is tolerated: the configuration goes on.
                      TryAgainCase{"ConfigurationPingFails", "fail cmd:$sn?", false, true},
                      TryAgainCase{"FinalLanguageSilent", "hang cmd:$lang", true},
                      TryAgainCase{"FinalLanguageFails", "fail cmd:$lang", false},
                      TryAgainCase{"FinalBrandNameSilent", "hang cmd:$brandname nth=2", true},
                      TryAgainCase{"FinalBrandNameFails", "fail cmd:$brandname nth=2", false}),
    [](const ::testing::TestParamInfo<TryAgainCase>& info) { return std::string(info.param.name); });

// The reader refuses the last firmware record and then leaves the reset that follows
// unanswered: the failure page comes after the short bound of that reset (5 s),
// not after the 120 s a flash request may take.
TEST_F(AttemptTest, UnansweredResetAfterARefusedLastRecordFailsWithinSeconds)
{
    ASSERT_TRUE(registerTestMatrix(mgrtest::standardMatrix()));
    openWizard();
    plug(kSerial, {{"version", "2.2.13"}});
    ASSERT_TRUE(sim().injectFault(kSerial, QStringLiteral("bad-status code:25")));
    // The first reset follows the bootloader; the second carries the last record.
    ASSERT_TRUE(sim().injectFault(kSerial, QStringLiteral("silent code:19 nth=2")));

    ASSERT_EQ(runAttempt(), Failure);
    const double failedAt =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::vector<int> last = sim().hostFrameIndexes(25);
    const std::vector<int> resets = sim().hostFrameIndexes(19);
    ASSERT_EQ(last.size(), 1u);
    ASSERT_EQ(resets.size(), 2u);
    ASSERT_GT(resets.back(), last.front()) << "the reset follows the last record";
    const double waited = failedAt - sim().frameLog()[resets.back()].time;
    // Nothing but the time tells the two waits apart. Half a flash request's
    // time-out is twelve times the reset's wait, room for a loaded machine, and a
    // failure that waited for the long time-out still fails here.
    const double requestWait = std::chrono::duration<double>(ryn::scaled(std::chrono::seconds(120))).count();
    EXPECT_LT(waited, requestWait / 2) << "a flash request's time-out at this time scale is " << requestWait << " s";

    FwUpdateMgr* manager = FwUpdateMgr::instance();
    EXPECT_EQ(manager->getFwCause(), 6);
    EXPECT_TRUE(logHas(QStringLiteral("Unable to reset firmware")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests().size() == 1; }, 10000)) << "no report posted";
    EXPECT_EQ(reportStatus(server->requests().first().body), "Failure");
}

} // namespace
