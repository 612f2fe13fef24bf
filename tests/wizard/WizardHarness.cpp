#include "WizardHarness.h"

#include "TestEnv.h"
#include "app/Application.h"
#include "base/QsLog.h"
#include "deviceaccess/platform_ipc.h"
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
    qputenv("RYN_LOGGING_URL", server->url().toUtf8());
    qputenv("RYN_EXTRA_CA_FILE", QFile::encodeName(testCertificates().caFile));
}

void WizardTest::TearDown()
{
    if (m_boxWatch)
        m_boxWatch->stop();
    if (m_sim)
        m_sim->stop();
    const QStringList lines = m_log ? m_log->lines() : QStringList();
    m_log.reset();
    if (HasFailure()) {
        for (const QString& line : lines)
            std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    }
    // The wizard, its manager and the transport live until the process ends, as
    // they do in the program: every test case runs in a process of its own.
    if (wizard)
        wizard.release()->hide();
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
        m_sim = std::make_unique<ryn::test::SimReader>();
        EXPECT_TRUE(m_sim->start()) << qPrintable(m_sim->lastError());
    }
    return *m_sim;
}

void WizardTest::plug(const QString& serial, const QMap<QString, QString>& state)
{
    FwUpdateMgr* manager = FwUpdateMgr::instance();
    const int before = manager->getDeviceIds().size();
    ASSERT_TRUE(sim().plug(serial, state)) << qPrintable(sim().lastError());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->getDeviceIds().size() > before; }, 20000))
        << "the reader never attached";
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
