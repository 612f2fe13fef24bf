// The service dialog in the real wizard offscreen, with the simulated reader behind
// the whole stack: Ctrl+Shift+D, raw commands to an idle reader (and the reader's
// lock around them), refusals while an upgrade runs, and the restart loop.

#include "WizardHarness.h"

#include "LockProbe.h"
#include "TestEnv.h"
#include "base/TimeScale.h"
#include "ui/pages/DebugDialog.h"
#include "upgrade/FwUpdateMgr.h"

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolBox>

using namespace wizardtest;
using namespace wizardflow;

namespace {

const QMap<QString, QString> kUpgradable{{"version", "2.2.13"}};

// True when the reader's lock file is free: another open file description gets
// its lock range (bytes 1 to 10), as another program would.
bool readerLockFree()
{
    const QDir locks(QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/locks"));
    const QStringList files = locks.entryList({QStringLiteral("hid#*")}, QDir::Files);
    if (files.size() != 1)
        return false;
    return ryn::test::lockRangeHeld(locks.filePath(files.first())) == false;
}

class DebugDialogTest : public WizardTest
{
protected:
    // Opens the wizard and its service dialog with Ctrl+Shift+D.
    DebugDialog* openDialog()
    {
        if (!wizard)
            openWizard();
        wizard->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
        QTest::keyClick(wizard.get(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        DebugDialog* dialog = wizard->serviceDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
};

} // namespace

TEST_F(DebugDialogTest, ShortcutOpensTheOneDialogLikeButton7)
{
    DebugDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parent(), wizard.get());
    EXPECT_EQ(dialog->windowTitle(), "Debug");
    EXPECT_EQ(dialog->size(), QSize(400, 700));
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
    auto* tools = dialog->findChild<QToolBox*>();
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->count(), 2);
    EXPECT_EQ(tools->itemText(0), "Mock Reader Options");
    EXPECT_EQ(tools->itemText(1), "Test Options");

    dialogButton(dialog, "closeButton")->click();
    EXPECT_FALSE(dialog->isVisible()) << "Close only hides it";
    EXPECT_EQ(openDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    wizard->buttonClickedSlot(KIVWizard::CustomButton1);
    EXPECT_EQ(wizard->serviceDialog(), dialog);
    EXPECT_EQ(wizard->findChildren<DebugDialog*>().size(), 1);
    EXPECT_EQ(logCount("Service dialog requested"), 3);
}

TEST_F(DebugDialogTest, SendCommandToAnIdleReader)
{
    DebugDialog* dialog = openDialog();
    QPushButton* send = dialogButton(dialog, "sendCmdButton");
    setCommand(dialog, "$bootver?");
    send->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nDevice not connected"));

    int id = -1;
    plug("SN0001", kUpgradable, &id);
    ASSERT_TRUE(waitForOutput(dialog, "Upgradeable to version: [2.4.8] No upgrades"));
    EXPECT_TRUE(dialog->outputText().contains(QStringLiteral("deviceAttached id: %1\nCurrent version: [2.2.13]\n").arg(id)));
    ASSERT_TRUE(QTest::qWaitFor(readerLockFree, 5000)) << "the attach gave the lock back";

    // Refused with a line, nothing sent.
    const std::pair<QString, QString> refusals[] = {
        {QString(), "No command to send"},
        {QStringLiteral("   "), "No command to send"},
        {QStringLiteral("$ptname,") + QString(503, 'x'), "Command too long (511 bytes, at most 510), not sent"},
    };
    for (const auto& [command, line] : refusals) {
        setCommand(dialog, command);
        send->click();
        EXPECT_TRUE(dialog->outputText().endsWith("\n" + line)) << qPrintable(line);
    }

    // The reader answers late, so its lock can be seen held meanwhile.
    ASSERT_TRUE(sim().setPacing(false, 400));
    setCommand(dialog, "$bootver?");
    send->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nSending command -> [$bootver?]"));
    EXPECT_FALSE(readerLockFree()) << "the command holds the reader's lock";
    ASSERT_TRUE(waitForOutput(dialog, "Success, command success\n1.0.0"));
    EXPECT_TRUE(readerLockFree()) << "the reply gave the lock back";
    EXPECT_EQ(sim().commandCount("$bootver?"), 1);
    EXPECT_EQ(sim().commandCount("$ptname"), 0);

    // A command the reader refuses is a failed command, with the reader's text, and
    // no failed attempt; its end frees the lock.
    setCommand(dialog, "$nosuchcommand?");
    send->click();
    ASSERT_TRUE(waitForOutput(dialog, "\nFailure, command failed\nCMD Fail"));
    EXPECT_FALSE(dialog->outputText().contains("upgrade finished"));
    EXPECT_TRUE(readerLockFree());
}

TEST_F(DebugDialogTest, RunningUpgradeIsNeverDisturbed)
{
    DebugDialog* dialog = openDialog();
    int id = -1;
    plug("SN0001", kUpgradable, &id);
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceAttached id: %1").arg(id)));
    clickNext();
    ASSERT_EQ(page(), Ready);
    setCommand(dialog, "$bootver?");
    clickNext();
    ASSERT_EQ(page(), Upgrading);

    // At once (the start is accepted, its thread may not have begun), and while the
    // firmware goes over.
    for (const char* moment : {"start", "firmware"}) {
        if (QLatin1String(moment) == QLatin1String("firmware")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("Firmware update in progress"); }, 60000));
        }
        ASSERT_TRUE(FwUpdateMgr::instance()->isUpgradeInProgress()) << moment;
        dialogButton(dialog, "sendCmdButton")->click();
        EXPECT_TRUE(dialog->outputText().endsWith("\nUpgrade in progress")) << moment;
        dialogButton(dialog, "startRebootButton")->click();
        EXPECT_TRUE(dialog->outputText().endsWith("\nUpgrade in progress")) << moment;
        EXPECT_FALSE(dialog->isRebooting());
    }
    ASSERT_TRUE(waitForPage(Success));
    EXPECT_EQ(sim().commandCount("$bootver?"), 0);
    EXPECT_EQ(sim().state("SN0001", "restarts"), "3") << "bootloader save, firmware, final reboot only";
    EXPECT_TRUE(waitForOutput(dialog, "Success, upgrade finished"));

    // Idle again: the same command goes out.
    ASSERT_TRUE(QTest::qWaitFor([] { return !FwUpdateMgr::instance()->isUpgradeInProgress(); }, 5000));
    dialogButton(dialog, "sendCmdButton")->click();
    ASSERT_TRUE(waitForOutput(dialog, "Success, command success\n1.0.0"));
}

// A raw command still waiting for its reply when the upgrade is started: the
// upgrade holds its first query back until the reply (or the transport's reply
// time-out), the dialog shows that reply as the command's, and the upgrade then
// runs as usual. The reader's lock stays held throughout and is free at the end.
class PendingRawCommandTest : public DebugDialogTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PendingRawCommandTest, UpgradeWaitsForTheReply)
{
    const bool answered = GetParam();
    DebugDialog* dialog = openDialog();
    int id = -1;
    plug("SN0001", kUpgradable, &id);
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceAttached id: %1").arg(id)));
    ASSERT_TRUE(QTest::qWaitFor(readerLockFree, 5000));
    clickNext();
    ASSERT_EQ(page(), Ready);

    // Answered late (three times the 4 s start wait, scaled, after it was sent), or
    // never: the transport then ends it after its reply time-out (60 s, scaled).
    if (answered) {
        ASSERT_TRUE(sim().setPacing(false, 3 * ryn::scaledMs(4000)));
    } else {
        ASSERT_TRUE(sim().injectFault("SN0001", "silent cmd:$bootver?"));
    }
    setCommand(dialog, "$bootver?");
    dialogButton(dialog, "sendCmdButton")->click();
    ASSERT_TRUE(dialog->outputText().endsWith("\nSending command -> [$bootver?]"));
    dialogButton(dialog, "sendCmdButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nWaiting for the reply to the last command"));
    EXPECT_FALSE(readerLockFree());
    clickNext();
    ASSERT_EQ(page(), Upgrading);

    const QString ended = answered ? "\nSuccess, command success\n1.0.0" : "\nFailure, command failed";
    ASSERT_TRUE(waitForOutput(dialog, ended, 90000)) << qPrintable(dialog->outputText());
    if (answered) {
        ASSERT_TRUE(sim().setPacing(false, 0));
    }
    EXPECT_TRUE(logHas("The upgrade waits for the reply to the service command"));
    ASSERT_TRUE(waitForPage(Success)) << "page " << page();
    EXPECT_FALSE(dialog->outputText().contains("Failure, upgrade finished"));

    // On the reader: the raw command, then its reply (or its time-out), and only
    // then the upgrade's first query.
    const std::vector<ryn::test::SimLogLine> lines = sim().frameLog();
    int rawAt = -1, replyAt = -1, firstQueryAt = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const ryn::test::SimLogLine& line = lines[static_cast<size_t>(i)];
        if (line.tag == QLatin1String("CMD") && line.text.contains("$bootver?"))
            rawAt = i;
        else if (line.tag == QLatin1String("RSP") && rawAt >= 0 && replyAt < 0)
            replyAt = i;
        else if (line.tag == QLatin1String("CMD") && line.text.contains("$brandname?") && firstQueryAt < 0)
            firstQueryAt = i;
    }
    ASSERT_GE(rawAt, 0);
    EXPECT_GT(replyAt, rawAt);
    EXPECT_GT(firstQueryAt, replyAt);
    EXPECT_EQ(sim().commandCount("$bootver?"), 1);

    // Idle again: the lock is free and the next command goes out.
    EXPECT_TRUE(waitForOutput(dialog, "Success, upgrade finished"));
    ASSERT_TRUE(QTest::qWaitFor(readerLockFree, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !FwUpdateMgr::instance()->isUpgradeInProgress(); }, 5000));
    const int answers = dialog->outputText().count("Success, command success");
    dialogButton(dialog, "sendCmdButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->outputText().count("Success, command success") > answers; },
                                20000));
    EXPECT_TRUE(dialog->outputText().endsWith("\n1.0.0"));
    EXPECT_TRUE(QTest::qWaitFor(readerLockFree, 5000));
}

INSTANTIATE_TEST_SUITE_P(Reply, PendingRawCommandTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AnsweredLate" : "NeverAnswered");
                         });

// A raw command whose reader leaves before the reply: the end of an attempt (such
// as a start refused for a configuration error) is no end of the command, the
// reader's removal is: the command goes with the reader, so the next reader takes
// a new command and its reply is that command's.
TEST_F(DebugDialogTest, RawCommandLostWithItsReader)
{
    DebugDialog* dialog = openDialog();
    int id = -1;
    plug("SN0001", kUpgradable, &id);
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceAttached id: %1").arg(id)));
    ASSERT_TRUE(sim().injectFault("SN0001", "silent cmd:$bootver?"));
    setCommand(dialog, "$bootver?");
    dialogButton(dialog, "sendCmdButton")->click();
    ASSERT_TRUE(sim().waitForLogLine(R"(SN0001 CMD "\$bootver\?)", 5000));
    dialog->upgradeFinished(0);
    EXPECT_FALSE(readerLockFree()) << "the command still holds the reader's lock";
    dialogButton(dialog, "sendCmdButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nWaiting for the reply to the last command"));
    ASSERT_TRUE(sim().unplug("SN0001"));
    ASSERT_TRUE(waitForOutput(dialog, QStringLiteral("deviceDetached %1").arg(id)));
    EXPECT_FALSE(FwUpdateMgr::instance()->serviceCommandPending());

    const int shown = dialog->outputText().count("deviceAttached id:");
    plug("SN0001", kUpgradable);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString text = dialog->outputText();
            return text.count("deviceAttached id:") > shown && text.endsWith("No upgrades");
        },
        20000));
    setCommand(dialog, "$sn?");
    dialogButton(dialog, "sendCmdButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nSending command -> [$sn?]"));
    ASSERT_TRUE(waitForOutput(dialog, "Success, command success\nSN0001"));
    const QString text = dialog->outputText();
    EXPECT_FALSE(text.mid(text.lastIndexOf("Sending command")).contains("Failure"));
    ASSERT_TRUE(QTest::qWaitFor(readerLockFree, 5000));
}

// The manager keeps the target of an attempt after its reader has left; a command
// then has no reader to go to.
TEST_F(DebugDialogTest, CommandAfterTheTargetLeftFindsNoReader)
{
    DebugDialog* dialog = openDialog();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    ASSERT_TRUE(FwUpdateMgr::instance()->getTargetDevice()) << "the Ready page chose the reader";
    ASSERT_TRUE(sim().unplug("SN0001"));
    ASSERT_TRUE(QTest::qWaitFor([] { return FwUpdateMgr::instance()->getDeviceIds().isEmpty(); }, 10000));

    setCommand(dialog, "$bootver?");
    dialogButton(dialog, "sendCmdButton")->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nDevice not connected")) << qPrintable(dialog->outputText());
}

TEST_F(DebugDialogTest, RebootLoopUntilStopped)
{
    DebugDialog* dialog = openDialog();
    QPushButton* start = dialogButton(dialog, "startRebootButton");
    start->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nNo devices attached"));

    plug("SN0001", kUpgradable);
    ASSERT_TRUE(waitForOutput(dialog, "deviceAttached id:"));
    start->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nStarting rebooting"));
    start->click();
    EXPECT_TRUE(dialog->outputText().endsWith("\nAlready rebooting"));

    // Restarted again on every return.
    ASSERT_TRUE(waitForOutput(dialog, " 2.2.13 attached, rebooting 3", 30000));
    EXPECT_TRUE(logHas(" 2.2.13 attached, rebooting 2"));
    dialogButton(dialog, "stopRebootButton")->click();
    EXPECT_FALSE(dialog->isRebooting());

    // The next return shows the reader instead of restarting it.
    ASSERT_TRUE(waitForOutput(dialog, "Current version: [2.2.13]\nUpgradeable to version: [2.4.8] No upgrades", 30000));
    const QString restarts = sim().state("SN0001", "restarts");
    EXPECT_GE(restarts.toInt(), 4);
    QTest::qWait(ryn::scaledMs(5000)); // five discovery polls: no further restart
    EXPECT_EQ(sim().state("SN0001", "restarts"), restarts);
}
