#pragma once

// The real wizard offscreen, with the simulated reader behind the whole stack,
// the logging service on 127.0.0.1 and the log captured.

#include "ui/pages/Wizard.h"

#include "HttpsServer.h"
#include "LogCapture.h"
#include "SimReader.h"

#include <QByteArray>
#include <QMessageBox>
#include <QStringList>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class DebugDialog;
class QLabel;
class QPushButton;

namespace wizardtest {

class WizardTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and shows the wizard (its Welcome page, or the automatic page).
    void openWizard(bool autoUpgrade = false);
    // Opens the wizard and goes on to the Connect page; that page's reader hint.
    QLabel* openConnectPage();
    ryn::test::SimReader& sim();
    // Plugs a reader and waits until the manager has it; its reader id to *id. Ids are
    // never given twice in a process, so a case that runs after others gets higher ones.
    void plug(const QString& serial, const QMap<QString, QString>& state, int* id = nullptr);

    int page() const { return wizard->currentId(); }
    bool waitForPage(int id, int timeoutMs = 150000);
    // Clicks Next, which must be visible and enabled.
    void clickNext();
    QPushButton* button(KIVWizard::KIVWizardButton id) const { return wizard->button(id); }

    // Answers the next modal message box that opens with `answer` (run on it while
    // it is open); counts the boxes answered.
    void answerBoxes(std::function<void(QMessageBox*)> answer);
    int boxesAnswered() const { return m_boxes; }
    QString lastBoxText() const { return m_lastBoxText; }

    bool logHas(const QString& text) const;
    int logCount(const QString& text) const;
    // Fakes the computer's power supply under ZIV_SYSFS_ROOT.
    static void setMains(bool online);

    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<Wizard> wizard;

private:
    std::unique_ptr<ryn::test::SimReader> m_sim;
    std::unique_ptr<ryn::test::LogCapture> m_log;
    std::function<void(QMessageBox*)> m_answer;
    int m_boxes = 0;
    QString m_lastBoxText;
    QTimer* m_boxWatch = nullptr;
    QMap<const char*, std::optional<QByteArray>> m_environment; // what SetUp changed, as it was
};

// The outcome ("Success" or "Failure") in a report's text, as posted or written.
QString reportStatus(const QByteArray& body);

// The service dialog's controls, by object name.
QPushButton* dialogButton(DebugDialog* dialog, const char* name);
void setCommand(DebugDialog* dialog, const QString& text);
// Runs the event loop until the dialog's output contains `text`.
bool waitForOutput(DebugDialog* dialog, const QString& text, int timeoutMs = 20000);

// Another owner of the machine-wide upgrade lock: a thread of its own takes it
// (the lock belongs to the thread that took it) and holds it until release().
class OtherUpgradeLockOwner
{
public:
    OtherUpgradeLockOwner();
    ~OtherUpgradeLockOwner() { release(); }
    bool held() const { return m_held; }
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false, m_held = false, m_release = false;
    std::thread m_thread;
};

} // namespace wizardtest
