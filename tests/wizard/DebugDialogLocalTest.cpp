// The service dialog's controls that need no reader: the system-information file
// (its own thread, a fake viewer found on PATH as xdg-open, reuse), system facts and
// the advisory lock, version evaluation, the default configuration file, and the
// mock reader options with their simulated ids.

#include "TestEnv.h"
#include "app/Application.h"
#include "base/SystemUtils.h"
#include "deviceaccess/AdvisoryLock.h"
#include "base/ConfigFile.h"
#include "reporting/StatusPaths.h"
#include "resources/RynResources.h"
#include "ui/pages/DebugDialog.h"
#include "upgrade/FwUpdateMgr.h"

#include "LogCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Both variables are set before the application object exists, so anything reading them at
// start-up sees them. A QApplication rather than a core one is needed because the tests show
// widgets.
std::unique_ptr<QCoreApplication> ryn::test::createApplication(int& argc, char** argv)
{
    qputenv("RYN_TIME_SCALE", "0.25");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return std::make_unique<QApplication>(argc, argv);
}

namespace {

using ryn::test::readFile;
using ryn::test::writeFile;

QString root() { return QString::fromStdString(ryn::test::testRoot()); }

class DebugDialogLocalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resources and the application instance come first; the dialog itself is made only when a
        // test first asks for it.
        rynInitResources();
        Application::CreateInstance(nullptr);
    }
    // The files a case made would be found by the next one: the report is reused
    // while it exists, the configuration file decides what the dialog offers.
    void TearDown() override
    {
        // Destroying the dialog first waits for a report still being made, so the report cannot be
        // written again after the removal below.
        m_dialog.reset();
        const QString report = DebugDialog::systemInfoFilePath();
        QFile::remove(report);
        // Clears the case where a folder was put in the report's place.
        QDir(report).removeRecursively();
        QFile::remove(ConfigFile::filePath());
        ConfigFile::instance()->loadFile(); // no file: as a program started without one
    }

    // Made only when the test asks, so a test can prepare the files read at start.
    DebugDialog* dialog()
    {
        // Made on first use, so files a test writes before this are what the dialog reads at
        // construction.
        if (!m_dialog) {
            m_dialog = std::make_unique<DebugDialog>(nullptr);
            m_dialog->show();
        }
        return m_dialog.get();
    }

    // Null when no button has that name. Calling this also creates the dialog.
    QPushButton* control(const char* name) { return dialog()->findChild<QPushButton*>(QLatin1String(name)); }
    void click(const char* name)
    {
        QPushButton* button = control(name);
        // An ASSERT in a void helper returns only from the helper: the calling test is marked
        // failed but keeps running.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    void setCommand(const QString& text)
    {
        dialog()->findChild<QLineEdit*>(QStringLiteral("commandLineEdit"))->setText(text);
    }
    // Uses m_dialog directly, so the dialog must already exist. Section -1 is the text after the
    // last line feed, or the whole text when there is none.
    QString lastLine() const { return m_dialog->outputText().section(QLatin1Char('\n'), -1); }
    void destroyDialog() { m_dialog.reset(); }
    // The system-information report is made on its own thread; the button is off until
    // it has been shown.
    bool waitForSystemInfo()
    {
        return QTest::qWaitFor([&] { return control("systemInfoButton")->isEnabled(); }, 10000);
    }

    // Answers every message box that opens while `action` runs: records its text
    // and presses its default button.
    QStringList answeringBoxes(const std::function<void()>& action)
    {
        QStringList texts;
        // The 20 ms timer fires only while the event loop runs, here inside a box's own modal loop
        // or a qWaitFor in `action`. Boxes opened outside such a loop are not answered.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            // Falls back to accept when the box has no default button.
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
        });
        watch.start(20);
        action();
        return texts;
    }

    ryn::test::LogCapture log;

private:
    std::unique_ptr<DebugDialog> m_dialog;
};

// A viewer on PATH as "xdg-open" that records what it was asked to open.
class FakeViewer
{
public:
    // m_path's in-class initializer runs before this body, because it is declared first, so the
    // original PATH is saved before it is replaced.
    FakeViewer() : m_bin(root() + QStringLiteral("/fake-bin")), m_log(root() + QStringLiteral("/viewer.log"))
    {
        const QString script = m_bin + QStringLiteral("/xdg-open");
        // The script appends its first argument as one line to the log, whose path is
        // single-quoted in the script.
        writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_log) + "'\n");
        // Owner execute permission is needed for the PATH lookup to run the script.
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // PATH holds only the fake folder, so any other program looked up by name is not found
        // while the viewer lives.
        qputenv("PATH", QFile::encodeName(m_bin)); // never a real viewer
    }
    ~FakeViewer()
    {
        // Restores the saved PATH; the script itself is left in place.
        qputenv("PATH", m_path);
        QFile::remove(m_log);
    }
    // No viewer at all.
    void remove() { QFile::remove(m_bin + QStringLiteral("/xdg-open")); }
    QStringList opened() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // An absent log gives an empty list, and SkipEmptyParts drops the part after the final
        // line feed.
        return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool waitForOpened(int count) const
    {
        return QTest::qWaitFor([&] { return opened().size() >= count; }, 10000);
    }

private:
    QByteArray m_path = qgetenv("PATH");
    QString m_bin;
    QString m_log;
};

} // namespace

TEST_F(DebugDialogLocalTest, SystemInfoMadeOnceThenReused)
{
    // Made first so PATH points at the fake viewer before any click.
    FakeViewer viewer;
    // A reader on the (test's) bus shows that the report is made afresh.
    writeFile(root() + QStringLiteral("/sys/class/hidraw/hidraw7/device/uevent"),
              "HID_ID=0003:00003C5D:00004A21\nHID_NAME=Planted Reader\n");
    // The report path lies under the test root's home folder.
    const QString path = DebugDialog::systemInfoFilePath();
    ASSERT_EQ(path, root() + QStringLiteral("/home/Documents/kiv_sysinfo.nfo"));
    QPushButton* button = control("systemInfoButton");

    // A second click while the report is made does nothing; the button is off meanwhile.
    button->click();
    // Checked right after the click: the button stays off until the report has been shown.
    EXPECT_FALSE(button->isEnabled());
    // A direct call while the report is made must start nothing. The three opens expected at the
    // end prove it opened no extra viewer.
    dialog()->slotViewSystemInfo();
    ASSERT_TRUE(waitForSystemInfo());
    ASSERT_TRUE(viewer.waitForOpened(1));
    EXPECT_EQ(viewer.opened().first(), path);
    // The planted uevent's id and name appear on the report's line for hidraw7.
    EXPECT_TRUE(readFile(path).contains("hidraw7: 0003:00003C5D:00004A21 Planted Reader"));

    // Reused while it exists.
    writeFile(path, "kept");
    // An existing report is not made again: its content stays "kept", and the viewer still opens
    // it.
    button->click();
    ASSERT_TRUE(viewer.waitForOpened(2));
    EXPECT_EQ(readFile(path), "kept");

    // Made again once it is gone.
    QFile::remove(path);
    button->click();
    ASSERT_TRUE(viewer.waitForOpened(3));
    EXPECT_TRUE(readFile(path).contains("[System]"));
    // Each click opened the same path exactly once.
    EXPECT_EQ(viewer.opened(), QStringList({path, path, path}));
}

TEST_F(DebugDialogLocalTest, SystemInfoFailuresAreShown)
{
    FakeViewer viewer;
    const QString path = DebugDialog::systemInfoFilePath();
    QDir().mkpath(path); // a folder in the file's place cannot be replaced
    // The wait's result is not checked here; the box text and the re-enabled button below are the
    // checks.
    QStringList boxes = answeringBoxes([&] {
        click("systemInfoButton");
        waitForSystemInfo();
    });
    // Only one box opens, and the button comes back on after the failure.
    EXPECT_EQ(boxes, QStringList{"A problem was encountered while trying to generate the system information file."});
    EXPECT_TRUE(control("systemInfoButton")->isEnabled());

    QDir(path).removeRecursively();
    // Without the script, the report is made but launching the viewer fails.
    viewer.remove();
    boxes = answeringBoxes([&] {
        click("systemInfoButton");
        waitForSystemInfo();
    });
    EXPECT_EQ(boxes,
              QStringList{"A problem was encountered while trying to open the system information viewer application."});
    EXPECT_TRUE(QFile::exists(path)) << "the file was made";
    EXPECT_TRUE(viewer.opened().isEmpty());
}

TEST_F(DebugDialogLocalTest, ClosingTheDialogWhileTheReportIsMadeWaitsForIt)
{
    FakeViewer viewer;
    const QString path = DebugDialog::systemInfoFilePath();
    click("systemInfoButton");
    // The wait cursor is set as soon as the report starts.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor shows while the report is made";
    // Destroying the dialog blocks until the report thread ends, which restores the cursor and
    // leaves a complete file.
    destroyDialog();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(readFile(path).contains("[System]")) << "the report was finished";
    QCoreApplication::processEvents(); // its finished signal reaches no dialog
    EXPECT_TRUE(viewer.opened().isEmpty());
}

TEST_F(DebugDialogLocalTest, SystemFactsAndTheAdvisoryToggle)
{
    FwUpdateMgr* manager = FwUpdateMgr::instance();
    QStringList boxes = answeringBoxes([&] { click("osVersionButton"); });
    ASSERT_EQ(boxes.size(), 1);
    // The box text begins with the OS name, then the version line.
    EXPECT_TRUE(boxes.first().startsWith("OS Name: " + osName() + "\nOS Version: ")) << qPrintable(boxes.first());
    EXPECT_TRUE(boxes.first().contains("\nCurrent Locale: " + QLocale::system().name() + "\n"));
    EXPECT_TRUE(boxes.first().endsWith("\nApp Version: Build (1.0.1035) 141 (f57b3a606121584b44e47ffb92b39180cd0dff1e)"
                                       "\nAdvisory: Unlocked\n"))
        << qPrintable(boxes.first());
    // With no log path set, the output box ends with this line.
    EXPECT_EQ(lastLine(), "No log file") << "the program writes none";
    // Once a path is set, the same button prints it; it is cleared afterwards so later cases see
    // no path.
    Application::GetInstance()->setLogPath(getLogFilePath()); // the file the logger writes
    answeringBoxes([&] { click("osVersionButton"); });
    EXPECT_EQ(lastLine(), getLogFilePath());
    Application::GetInstance()->setLogPath(QString());

    // The button toggles the lock: the first click takes it and the second releases it. Both the
    // manager's flag and isAdvisoryLockSet follow each change.
    click("debugButton");
    EXPECT_EQ(lastLine(), "Got the lock");
    EXPECT_TRUE(manager->getAdvisoryLockHeld());
    EXPECT_TRUE(isAdvisoryLockSet());
    boxes = answeringBoxes([&] { click("osVersionButton"); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().endsWith("\nAdvisory: Locked\n"));

    click("debugButton");
    EXPECT_EQ(lastLine(), "Released the lock");
    EXPECT_FALSE(manager->getAdvisoryLockHeld());
    EXPECT_FALSE(isAdvisoryLockSet());
}

TEST_F(DebugDialogLocalTest, ValidateShowsTheEvaluationAndTheMatrix)
{
    // An empty command line is reported as unknown.
    click("executeCmdButton");
    EXPECT_EQ(lastLine(), "unknown command");

    // The version is matched against the built-in matrix, whose files are resource paths.
    setCommand("2.2.13");
    click("validateButton");
    const QString output = dialog()->outputText();
    EXPECT_TRUE(output.startsWith("\nMatching expression: [2.2.13]\nNew version        : [2.4.8]\n"
                                  "Configuration file : [:/2.4.8_config.b64]\n"
                                  "Image file         : [:/2.4.8_KOLT4-PG2.X.bin]\n"))
        << qPrintable(output);
    // The matrix is printed after the evaluation, without its carriage returns.
    EXPECT_TRUE(output.endsWith("\n" + FwUpdateMgr::instance()->getUpgradeMatrixText().remove('\r')));
    EXPECT_TRUE(output.contains("# Matrix 161"));
    EXPECT_FALSE(output.contains("unknown command")) << "the box was emptied first";

    setCommand("9.9.9");
    click("validateButton");
    // A version no row matches prints "No update" and still shows the matrix, which begins with
    // '#'.
    EXPECT_TRUE(dialog()->outputText().startsWith("\nNo update\n\n#"));
}

TEST_F(DebugDialogLocalTest, CreateConfigWritesWhatTheProgramReadsBack)
{
    const QString path = ConfigFile::filePath();
    // TearDown removed the file, so none exists when the dialog is made and the create button is
    // offered.
    ASSERT_FALSE(QFile::exists(path));
    ASSERT_NE(control("createConfigButton"), nullptr) << "offered: no file at start";
    click("createConfigButton");
    EXPECT_EQ(lastLine(), "Default file created: " + path);
    QFile defaults(QStringLiteral(":/ryn_config.txt"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    // The written file is byte for byte the default resource.
    EXPECT_EQ(readFile(path), defaults.readAll());

    // A file made since the start is never overwritten.
    writeFile(path, "AllowSequentialUpgrades:False\n");
    // An existing file is left as it is and reported by its path.
    click("createConfigButton");
    EXPECT_EQ(lastLine(), "File already exists " + path);
    EXPECT_EQ(readFile(path), "AllowSequentialUpgrades:False\n");

    // Every key the program reads, at its default.
    QFile::remove(path);
    click("createConfigButton");
    ConfigFile* config = ConfigFile::instance();
    config->loadFile();
    EXPECT_TRUE(config->fileLoaded());
    // The default file has exactly one key, and applying its value turns sequential upgrades on.
    EXPECT_EQ(config->values().keys(), QStringList{"AllowSequentialUpgrades"});
    FwUpdateMgr* manager = FwUpdateMgr::instance();
    manager->applySequentialUpgradesSetting(config->value("AllowSequentialUpgrades"));
    EXPECT_TRUE(manager->getAllowSequentialUpgrades());
    EXPECT_TRUE(log.contains("Config file allows multiple upgrades"));
    EXPECT_FALSE(log.contains("ERROR", "config file")) << "no unparsable line";
}

TEST_F(DebugDialogLocalTest, CreateConfigAbsentWhenAFileExistedAtStart)
{
    // The file is written and loaded before the dialog is first made, so the create button is
    // never built while the other buttons still are.
    writeFile(ConfigFile::filePath(), "AllowSequentialUpgrades:True\n");
    ConfigFile::instance()->loadFile(); // as the program reads it at its start
    EXPECT_EQ(control("createConfigButton"), nullptr);
    EXPECT_NE(control("executeCmdButton"), nullptr);
}

TEST_F(DebugDialogLocalTest, MockReaderOptionsRecordSimulatedIds)
{
    // Held by reference, so each check below sees the changes the clicks made.
    const MockReaderSettings& mock = DebugDialog::mockReader();
    click("detachButton");
    // With no ids in use, detach only reports that.
    EXPECT_EQ(lastLine(), "No attached devices");

    // Three attaches hand out ids 0, 1 and 2 in order, and each logs one attachTest line.
    for (int i = 0; i < 3; ++i)
        click("attachButton");
    EXPECT_EQ(mock.usedDeviceIds, QList<int>({0, 1, 2}));
    EXPECT_EQ(mock.mockReaderList, QList<int>({0, 1, 2}));
    EXPECT_EQ(mock.testMode, DebugDialog::Attach);
    EXPECT_EQ(dialog()->testMode(), DebugDialog::Attach);
    EXPECT_EQ(mock.firmwareVersion, "2.2.13");
    EXPECT_EQ(mock.market, "1,0,1,0\r\n");
    EXPECT_EQ(mock.languageSet, "10,13,11\r\n");
    EXPECT_EQ(mock.language, "11\r\n");
    EXPECT_EQ(mock.uom, "0\r\n");
    EXPECT_EQ(mock.brandText, "CorvaneMeridia\r\n");
    EXPECT_EQ(log.count("DEBUG", "Run attachTest"), 3);

    click("detachButton");
    EXPECT_EQ(mock.mockReaderList.last(), 2);
    // Detach takes the highest id, 2, out of the ids in use, and delayed attach gives it out
    // again.
    EXPECT_EQ(mock.usedDeviceIds, QList<int>({0, 1}));
    EXPECT_EQ(mock.testMode, DebugDialog::Detach);
    click("delayedAttachButton");
    EXPECT_EQ(mock.usedDeviceIds, QList<int>({0, 1, 2}));
    EXPECT_EQ(mock.testMode, DebugDialog::DelayedAttach);

    click("noInitConfigButton");
    EXPECT_EQ(lastLine(), "Force just config on next upgrade");
    EXPECT_EQ(mock.testMode, DebugDialog::NoInitialConfig);
    click("delayedDetachButton");
    click("delayedDetachButton");
    EXPECT_EQ(mock.testMode, DebugDialog::DelayedDetach);
    // mockReaderList grows with each attach and detach action, while usedDeviceIds ends empty once
    // the delayed detaches have run.
    EXPECT_EQ(mock.mockReaderList, QList<int>({0, 1, 2, 2, 2, 2, 1, 0}));
    EXPECT_TRUE(mock.usedDeviceIds.isEmpty());
    const QString before = dialog()->outputText();
    // With no reader left, the button adds only the no-devices line.
    click("noInitConfigButton");
    EXPECT_EQ(dialog()->outputText(), before + "\nNo attached devices");

    setCommand("7");
    // The number typed on the command line becomes the failure code.
    click("forceFailureButton");
    EXPECT_EQ(lastLine(), "Force failure (7) on next upgrade, reader must already be attached");
    EXPECT_EQ(mock.failureCode, 7);
    EXPECT_EQ(mock.testMode, DebugDialog::ForceFailure);

    dialog()->findChild<QCheckBox*>(QStringLiteral("activeSensorCheckBox"))->setChecked(true);
    EXPECT_TRUE(mock.activeSensor);
    // The log text is matched exactly as the program writes it.
    EXPECT_TRUE(log.contains("ERROR", "changed vale 2"));
}
