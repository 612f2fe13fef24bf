#include "WizardHarness.h"

#include "TestEnv.h"
#include "app/Application.h"
#include "base/QsLog.h"
#include "deviceaccess/AdvisoryLock.h"
#include "deviceaccess/platform_ipc.h"
#include "reporting/StatusPaths.h"
#include "resources/RynResources.h"
#include "ui/KIVWizardPage.h"
#include "ui/pages/DebugDialog.h"
#include "upgrade/FwUpdateMgr.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

std::unique_ptr<QCoreApplication> ryn::test::createApplication(int& argc, char** argv)
{
    // The reader's replies cross a process: the flash layer's 5 s reply time-outs
    // stay above a second, the automatic page's 30 s wait for a reader 7.5 s.
    qputenv("RYN_TIME_SCALE", "0.25");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return std::make_unique<QApplication>(argc, argv);
}

namespace wizardtest {

void WizardTest::SetUp()
{
    rynInitResources();
    Application::CreateInstance(nullptr);
    m_log = std::make_unique<ryn::test::LogCapture>();
    server = std::make_unique<HttpsServer>(QStringLiteral("200"));
    ASSERT_TRUE(server->started());
    for (const char* name : {"RYN_LOGGING_URL", "RYN_EXTRA_CA_FILE"}) {
        if (qEnvironmentVariableIsSet(name))
            m_environment.insert(name, qgetenv(name));
        else
            m_environment.insert(name, std::nullopt);
    }
    qputenv("RYN_LOGGING_URL", server->url().toUtf8());
    qputenv("RYN_EXTRA_CA_FILE", QFile::encodeName(testCertificates().caFile));
}

void WizardTest::TearDown()
{
    // Every case runs in a process of its own under ctest, but a binary run whole runs
    // them one after the other: leave nothing behind for the next one.
    if (m_boxWatch)
        m_boxWatch->stop();
    m_boxWatch = nullptr;
    // The Welcome page keeps the upgrade mutex to the program's end; the application
    // object (and the mutex with it) lives on to the next case.
    const bool heldMutex = wizard && wizard->holdsUpgradeMutex();
    const bool opened = wizard != nullptr;
    wizard.reset(); // its pages and service dialog with it
    // The automatic page ends the program's event loop as it finishes, which ends
    // every local loop after it until the application's loop runs again.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    if (heldMutex)
        platform_ipc::ReleaseIPCLock(Application::GetInstance()->upgradeMutex());
    if (opened) {
        releaseAdvisoryLock();
        // The manager is the process's: end what the case left running, and see the
        // readers go, or the next case finds them.
        FwUpdateMgr* manager = FwUpdateMgr::instance();
        manager->abortAttempt(QStringLiteral("The test case ended"));
        if (m_sim)
            m_sim->stop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return manager->getDeviceIds().isEmpty(); }, 20000))
            << "the readers never left";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !manager->isUpgradeInProgress(); }, 20000));
    }
    if (m_sim)
        m_sim->stop();
    m_sim.reset();
    // A report still on its way would reach the next case's logging service.
    if (m_log) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return logCount("Upload finished") >= logCount("Constructor for UploadLoggingInfoThread"); }, 30000))
            << "a report is still being sent";
    }
    QDir(QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/sys/class/power_supply")).removeRecursively();
    QFile::remove(getStatusFilePath()); // an attempt's report
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it) {
        if (it.value())
            qputenv(it.key(), *it.value());
        else
            qunsetenv(it.key());
    }
    m_environment.clear();

    const QStringList lines = m_log ? m_log->lines() : QStringList();
    m_log.reset();
    if (HasFailure()) {
        for (const QString& line : lines)
            std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    }
}

void WizardTest::openWizard(bool autoUpgrade)
{
    wizard = std::make_unique<Wizard>(nullptr, autoUpgrade);
    wizard->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
}

QLabel* WizardTest::openConnectPage()
{
    openWizard();
    clickNext();
    EXPECT_EQ(page(), wizardflow::Connect);
    return wizard->page(wizardflow::Connect)->findChild<QLabel*>(QStringLiteral("readerHintLabel"));
}

ryn::test::SimReader& WizardTest::sim()
{
    if (!m_sim) {
        // Readers remember what earlier cases wrote to them unless each case has its own memory folder.
        ryn::test::SimReader::Options options;
        options.stateDir = ryn::test::freshFolder(QStringLiteral("readersim"));
        m_sim = std::make_unique<ryn::test::SimReader>(options);
        EXPECT_TRUE(m_sim->start()) << qPrintable(m_sim->lastError());
    }
    return *m_sim;
}

void WizardTest::plug(const QString& serial, const QMap<QString, QString>& state, int* id)
{
    FwUpdateMgr* manager = FwUpdateMgr::instance();
    const QList<int> before = manager->getDeviceIds();
    ASSERT_TRUE(sim().plug(serial, state)) << qPrintable(sim().lastError());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->getDeviceIds().size() > before.size(); }, 20000))
        << "the reader never attached";
    if (id) {
        for (int attached : manager->getDeviceIds()) {
            if (!before.contains(attached))
                *id = attached;
        }
    }
}

bool WizardTest::waitForPage(int id, int timeoutMs)
{
    return QTest::qWaitFor([&] { return page() == id; }, timeoutMs);
}

void WizardTest::clickNext()
{
    QPushButton* next = button(KIVWizard::NextButton);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->isVisible() && next->isEnabled(); }, 5000))
        << "Next is not usable on page " << page();
    next->click();
}

void WizardTest::answerBoxes(std::function<void(QMessageBox*)> answer)
{
    m_answer = std::move(answer);
    if (m_boxWatch)
        return;
    m_boxWatch = new QTimer(wizard.get());
    QObject::connect(m_boxWatch, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !m_answer)
            return;
        ++m_boxes;
        m_lastBoxText = box->text();
        m_answer(box);
    });
    m_boxWatch->start(20);
}

bool WizardTest::logHas(const QString& text) const
{
    return m_log->contains(text);
}

int WizardTest::logCount(const QString& text) const
{
    return m_log->count(text);
}

void WizardTest::setMains(bool online)
{
    const QString root = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/sys/class/power_supply");
    auto write = [](const QString& path, const char* text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write(root + QStringLiteral("/AC/type"), "Mains\n");
    write(root + QStringLiteral("/AC/online"), online ? "1\n" : "0\n");
    write(root + QStringLiteral("/BAT0/type"), "Battery\n");
}

QString reportStatus(const QByteArray& body)
{
    const QJsonObject report = QJsonDocument::fromJson(body).object();
    return report.value("Status").toObject().value("Status").toString();
}

QPushButton* dialogButton(DebugDialog* dialog, const char* name)
{
    auto* button = dialog->findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
}

void setCommand(DebugDialog* dialog, const QString& text)
{
    dialog->findChild<QLineEdit*>(QStringLiteral("commandLineEdit"))->setText(text);
}

bool waitForOutput(DebugDialog* dialog, const QString& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return dialog->outputText().contains(text); }, timeoutMs);
}

OtherUpgradeLockOwner::OtherUpgradeLockOwner()
    : m_thread([this] {
          platform_ipc::IPCHandle mutex = platform_ipc::CreateIPCLock(Application::UpgradeMutexName);
          const bool held = platform_ipc::WaitIPCObject(mutex, false);
          std::unique_lock<std::mutex> lock(m_mutex);
          m_held = held;
          m_taken = true;
          m_changed.notify_all();
          m_changed.wait(lock, [this] { return m_release; });
          if (held)
              platform_ipc::ReleaseIPCLock(mutex);
          platform_ipc::CloseIPCHandle(mutex);
      })
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_taken; });
}

void OtherUpgradeLockOwner::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace wizardtest
