// The service dialog's forced upgrade in the real wizard offscreen, with the
// simulated reader behind the whole stack: the upgrade runs on the wizard's
// upgrading page (which refuses to close meanwhile) and posts its report, or is
// refused with a line where the user could not start one; and "start reboot" on a
// reader attached before the dialog was opened.

#include "WizardHarness.h"

#include "reporting/StatusPaths.h"
#include "ui/pages/DebugDialog.h"
#include "ui/pages/WizardPageWelcome.h"
#include "upgrade/FwUpdateMgr.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

using namespace wizardtest;
using namespace wizardflow;

namespace {

const QMap<QString, QString> kUpgradable{{"version", "2.2.13"}};

class ServiceUpgradeTest : public WizardTest
{
protected:
    DebugDialog* openDialog()
    {
        if (!wizard)
            openWizard();
        wizard->buttonClickedSlot(KIVWizard::CustomButton1);
        return wizard->serviceDialog();
    }

    // "Force upgrade failure" with the code in the command line.
    void forceFailure(DebugDialog* dialog)
    {
        setCommand(dialog, QStringLiteral("5"));
        dialogButton(dialog, "forceFailureButton")->click();
        EXPECT_TRUE(
            dialog->outputText().endsWith("\nForce failure (5) on next upgrade, reader must already be attached"));
    }

    bool welcomeLockHeld() const
    {
        return static_cast<WizardPageWelcome*>(wizard->page(Welcome))->lockHeld();
    }

    // Commands the reader got that only an attempt sends.
    int attemptCommands(const QString& serial) { return sim().commandCount(QStringLiteral("$brandname"), serial); }

    // The reader plugged now is refused with `why`; nothing starts and the wizard
    // stays where it is.
    void expectRefused(DebugDialog* dialog, const QString& serial, const QString& why)
    {
        const int shownPage = page();
        int id = -1;
        plug(serial, kUpgradable, &id);
        const QString line =
            QStringLiteral("Forced upgrade not started for reader %1 (%2): %3").arg(id).arg(serial, why);
        ASSERT_TRUE(waitForOutput(dialog, line)) << qPrintable(dialog->outputText());
        EXPECT_FALSE(FwUpdateMgr::instance()->isUpgradeInProgress());
        EXPECT_EQ(page(), shownPage);
        EXPECT_EQ(attemptCommands(serial), 0);
    }
};

} // namespace

TEST_F(ServiceUpgradeTest, ForcedUpgradeRunsOnTheUpgradingPageAndPostsItsReport)
{
    DebugDialog* dialog = openDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcomeLockHeld(); }, 5000));
    forceFailure(dialog);
    QFile::remove(getStatusFilePath());

    int id = -1;
    plug("SN0001", kUpgradable, &id);
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("\nForced upgrade started: reader %1 (SN0001), 2.2.13 -> 2.4.8").arg(id)))
        << qPrintable(dialog->outputText());
    EXPECT_EQ(page(), Upgrading);
    EXPECT_EQ(button(KIVWizard::NextButton), nullptr) << "no second start from the upgrading page";
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    wizard->close();
    EXPECT_TRUE(wizard->isVisible()) << "no exit while the reader is written";

    ASSERT_TRUE(waitForPage(Success)) << "page " << page();
    EXPECT_TRUE(waitForOutput(dialog, "Success, upgrade finished"));
    EXPECT_EQ(sim().state("SN0001", "version"), "2.4.8");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server->requests().isEmpty(); }, 10000)) << "no report posted";
    EXPECT_EQ(server->requests().size(), 1);
    EXPECT_EQ(reportStatus(server->requests().first().body), "Success");
    QFile status(getStatusFilePath());
    ASSERT_TRUE(status.open(QIODevice::ReadOnly)) << "status.json written";
    EXPECT_TRUE(status.readAll().contains("\"SN0001\""));

    // A reader plugged on a final page is not started: the user could not start it
    // from there either.
    expectRefused(dialog, "SN0002", "the wizard is not on its Welcome, Connect or Ready page");
}

// Another program holds the machine-wide upgrade lock: the wizard's own Next waits
// for it, so does the forced start.
TEST_F(ServiceUpgradeTest, ForcedUpgradeWaitsForTheUpgradeLock)
{
    OtherUpgradeLockOwner other;
    ASSERT_TRUE(other.held());
    DebugDialog* dialog = openDialog();
    forceFailure(dialog);
    expectRefused(dialog, "SN0001", "the wizard does not hold the upgrade lock");
    other.release();
}

TEST_F(ServiceUpgradeTest, ForcedUpgradeNeedsExactlyOneReader)
{
    DebugDialog* dialog = openDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcomeLockHeld(); }, 5000));
    int id = -1;
    plug("SN0001", kUpgradable, &id);
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceAttached id: %1").arg(id)));
    forceFailure(dialog);
    expectRefused(dialog, "SN0002", "exactly one reader must be attached");
    EXPECT_EQ(attemptCommands("SN0001"), 0);
}

// The usual order: the reader is attached before the dialog is first opened.
TEST_F(ServiceUpgradeTest, StartRebootKnowsReadersAttachedBeforeTheDialog)
{
    openWizard();
    plug("SN0001", kUpgradable);
    DebugDialog* dialog = openDialog();
    dialogButton(dialog, "startRebootButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nStarting rebooting")) << qPrintable(dialog->outputText());
    ASSERT_TRUE(waitForOutput(dialog, " 2.2.13 attached, rebooting 1", 30000));
    dialogButton(dialog, "stopRebootButton")->click();
    ASSERT_TRUE(waitForOutput(dialog, "Current version: [2.2.13]", 30000));

    // Gone again: nothing to restart. Back from its restart it is the reader of
    // entry 0 under a new id.
    const int id = FwUpdateMgr::instance()->getDeviceIds().value(0);
    EXPECT_EQ(id % 12, 0);
    ASSERT_TRUE(sim().unplug("SN0001"));
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceDetached %1").arg(id)));
    dialogButton(dialog, "startRebootButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nNo devices attached"));
}
