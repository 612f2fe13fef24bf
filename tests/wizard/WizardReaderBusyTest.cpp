// A reader whose lock another program holds, in the real wizard with the simulated
// reader: the Connect page says so until the reader is served or leaves; the
// attempt ends at once on the failure page with its cause in the report, and Try
// Again runs once the other program lets go; the service dialog's requests say
// "Reader busy" at once instead of holding up the window.

#include "WizardHarness.h"

#include "LockHolderProcess.h"
#include "ui/pages/DebugDialog.h"
#include "upgrade/FwUpdateMgr.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace wizardtest;
using namespace wizardflow;

namespace {

const QString kSerial = QStringLiteral("SN0001");
const QString kLockName = QStringLiteral("hid#vid_3c5d&pid_4a21#sn0001");

} // namespace

// Plugged while another program holds it, the reader is named on the Connect page
// (Next stays grey) until it leaves, or until it is free and served.
TEST_F(WizardTest, ConnectPageSaysAReaderIsInUseUntilItIsServed)
{
    QLabel* hint = openConnectPage();
    ASSERT_NE(hint, nullptr);
    QPushButton* next = button(KIVWizard::NextButton);
    auto hintSaysInUse = [&] {
        return QTest::qWaitFor(
            [&] { return hint->isVisible() && hint->text().contains("another program is using it"); }, 10000);
    };
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(kLockName));

    ASSERT_TRUE(sim().plug(kSerial, {{"version", "2.4.8"}})) << qPrintable(sim().lastError());
    EXPECT_TRUE(hintSaysInUse());
    EXPECT_TRUE(hint->text().contains("finds it by itself"));
    EXPECT_FALSE(next->isEnabled());
    ASSERT_TRUE(sim().unplug(kSerial));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hint->isVisible(); }, 10000)) << "the reader left";

    ASSERT_TRUE(sim().plug(kSerial, {{"version", "2.4.8"}})) << qPrintable(sim().lastError());
    EXPECT_TRUE(hintSaysInUse());
    holder.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->isEnabled(); }, 10000)) << "the reader was not served";
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(WizardTest, ReaderHeldElsewhereFailsWithItsCauseAndTryAgainRunsOnceFree)
{
    openWizard();
    plug(kSerial, {{"version", "2.4.8"}});
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(kLockName));
    const int commandsBefore = sim().commandCount();

    clickNext();
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    // Ended by the refused lock: nothing reached the reader (below), where an
    // attempt that went on without the lock would have queried it first.
    ASSERT_TRUE(waitForPage(Failure)) << "page " << page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests().size() == 1; }, 10000)) << "no report posted";
    EXPECT_EQ(reportStatus(server->requests().first().body), "Failure");
    EXPECT_TRUE(server->requests().first().body.contains("Reader in use by another program"));
    EXPECT_TRUE(logHas("reader in use by another program"));
    EXPECT_EQ(sim().commandCount(), commandsBefore) << "nothing may reach a reader another program holds";

    holder.stop();
    QPushButton* again = button(KIVWizard::CustomButton2);
    ASSERT_NE(again, nullptr);
    again->click();
    clickNext();
    clickNext();
    ASSERT_TRUE(waitForPage(Uptodate, 30000)) << "page " << page();
    EXPECT_EQ(server->requests().size(), 2);
}

TEST_F(WizardTest, ServiceDialogSaysReaderBusyWithoutWaiting)
{
    openWizard();
    wizard->buttonClickedSlot(KIVWizard::CustomButton1);
    DebugDialog* dialog = wizard->serviceDialog();
    ASSERT_NE(dialog, nullptr);
    int id = -1;
    plug(kSerial, {{"version", "2.2.13"}}, &id);
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceAttached id: %1").arg(id), 10000));
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(kLockName));
    const int commandsBefore = sim().commandCount();
    const size_t resetsBefore = sim().hostFrameIndexes(19).size();

    // The device layer logs which take it makes: one attempt, or the waiting take.
    const QString waitingTake = QStringLiteral("Wait lock ") + kLockName + QStringLiteral(" lock");
    const QString oneAttempt = QStringLiteral("lock_resource - lock ") + kLockName + QStringLiteral(" lock");
    setCommand(dialog, QStringLiteral("$bootver?"));
    for (const char* name : {"sendCmdButton", "startRebootButton"}) {
        const int waitsBefore = logCount(waitingTake);
        const int attemptsBefore = logCount(oneAttempt);
        dialogButton(dialog, name)->click();
        EXPECT_EQ(logCount(waitingTake), waitsBefore) << name << ": the window waited for the reader's lock";
        EXPECT_EQ(logCount(oneAttempt), attemptsBefore + 1) << name << ": one try of the lock";
        EXPECT_TRUE(dialog->outputText().endsWith("\nReader busy")) << name;
    }
    EXPECT_FALSE(dialog->isRebooting());
    EXPECT_EQ(sim().commandCount(), commandsBefore);
    EXPECT_EQ(sim().hostFrameIndexes(19).size(), resetsBefore);

    // Once free, the same command goes out.
    holder.stop();
    dialogButton(dialog, "sendCmdButton")->click();
    ASSERT_TRUE(waitForOutput(dialog, "1.0.0"));
}
