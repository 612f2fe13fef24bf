// The service dialog says why the reader's lock was not taken, for a raw command
// and for a restart. The manager runs over a scripted reader whose lock answers as
// each case asks; another program holding a real reader is WizardReaderBusyTest's.

#include "FakeReaderTransport.h"
#include "ManagerHarness.h"

#include "TestEnv.h"
#include "app/Application.h"
#include "resources/RynResources.h"
#include "ui/pages/DebugDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

std::unique_ptr<QCoreApplication> ryn::test::createApplication(int& argc, char** argv)
{
    mgrtest::useShortTimeScale();
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return std::make_unique<QApplication>(argc, argv);
}

TEST(ServiceDialogReaderLock, RefusalSaysWhyTheLockWasNotTaken)
{
    using Lock = UpgradeTransport::LockResult;
    rynInitResources();
    Application::CreateInstance(nullptr);
    auto reader = std::make_shared<FakeReaderTransport>(
        FakeReaderTransport::Sink{&FwUpdateMgr::deviceAttachThunk, &FwUpdateMgr::deviceDetachThunk});
    FwUpdateMgr manager(reader, mgrtest::standardMatrix());
    mgrtest::SignalRecorder recorder(&manager);
    reader->plug(QStringLiteral("SN0001"), {{QStringLiteral("version"), QStringLiteral("2.2.13")}});
    ASSERT_TRUE(recorder.waitAttached());
    DebugDialog dialog(nullptr, &manager);
    dialog.findChild<QLineEdit*>(QStringLiteral("commandLineEdit"))->setText(QStringLiteral("$sn?"));

    // The manager's words, which the log and the report use, except the dialog's
    // short one for a reader another program holds.
    const struct {
        Lock refusal;
        const char* text;
        const char* managerText;
    } cases[] = {{Lock::Held, "Reader busy", "Reader in use by another program"},
                 {Lock::Gone, "Reader no longer attached", "Reader no longer attached"},
                 {Lock::Failed, "Reader lock could not be taken", "Reader lock could not be taken"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FwUpdateMgr::lockProblem(c.refusal).toStdString(), c.managerText);
        for (const char* control : {"sendCmdButton", "startRebootButton"}) {
            reader->setLockResult(c.refusal); // for the next take only
            dialog.findChild<QPushButton*>(QLatin1String(control))->click();
            EXPECT_EQ(dialog.outputText().section(QLatin1Char('\n'), -1).toStdString(), c.text) << control;
            EXPECT_FALSE(dialog.isRebooting()) << control;
        }
    }
    EXPECT_TRUE(reader->commands().isEmpty());
    EXPECT_EQ(reader->resets(), 0);
}
