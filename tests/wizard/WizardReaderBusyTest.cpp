// A reader whose lock another program holds, in the real wizard with the simulated
// reader: the attempt ends at once on the failure page with its cause in the
// report, and Try Again runs once the other program lets go; the service dialog's
// requests say "Reader busy" at once instead of holding up the window.

#include "WizardHarness.h"

#include "LockHolderProcess.h"
#include "ui/pages/DebugDialog.h"
#include "upgrade/FwUpdateMgr.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

using namespace wizardtest;
using namespace wizardflow;

namespace {

const QString kSerial = QStringLiteral("SN0001");
const QString kLockName = QStringLiteral("hid#vid_3c5d&pid_4a21#sn0001");

} // namespace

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
    // Ten one-second tries at this time scale: about a second.
    ASSERT_TRUE(waitForPage(Failure, 5000)) << "the attempt went on without the reader's lock";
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
    plug(kSerial, {{"version", "2.2.13"}});
    ASSERT_TRUE(waitForOutput(dialog, "deviceAttached id: 0", 10000));
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(kLockName));
    const int commandsBefore = sim().commandCount();
    const size_t resetsBefore = sim().hostFrameIndexes(19).size();

    setCommand(dialog, QStringLiteral("$bootver?"));
    QElapsedTimer clock;
    clock.start();
    dialogButton(dialog, "sendCmdButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nReader busy"));
    dialogButton(dialog, "startRebootButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nReader busy"));
    EXPECT_FALSE(dialog->isRebooting());
    EXPECT_LT(clock.elapsed(), 300) << "the window waited for the reader's lock";
    EXPECT_EQ(sim().commandCount(), commandsBefore);
    EXPECT_EQ(sim().hostFrameIndexes(19).size(), resetsBefore);

    // Once free, the same command goes out.
    holder.stop();
    dialogButton(dialog, "sendCmdButton")->click();
    ASSERT_TRUE(waitForOutput(dialog, "1.0.0"));
}
