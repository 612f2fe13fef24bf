// The real pages offscreen: the welcome lock, languages and layout direction, the
// reader checks and warning boxes, and whole attempts against the simulated reader
// (success, up to date, failure and "Try Again", the active-sensor question, the
// automatic page), each with the report the logging service received.

#include "WizardHarness.h"

#include "app/Application.h"
#include "ui/HelpLinks.h"
#include "ui/KIVWizardPage.h"
#include "ui/pages/WizardPageAutoUpgrading.h"
#include "upgrade/FwUpdateMgr.h"
#include "upgrade/UpgradeStates.h"

#include "TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace wizardtest;
using namespace wizardflow;

namespace {

const QMap<QString, QString> kUpgradable{{"version", "2.2.13"}};
const QMap<QString, QString> kCurrent{{"version", "2.4.8"}};
const QMap<QString, QString> kUnknown{{"version", "1.0.0"}};

QString labelText(Wizard* wizard, int page, const char* name)
{
    QLabel* label = wizard->page(page)->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

void clickButton(QMessageBox* box, QMessageBox::StandardButton which) { box->button(which)->click(); }

// The frame's jump to a page (protected; the service dialog's start uses it): the
// page is entered as Next enters it.
struct PageJump : Wizard
{
    using KIVWizard::goToPage;
};
void goToPage(Wizard& wizard, int id) { (wizard.*(&PageJump::goToPage))(id); }

// The outcome ("Success" or "Failure") of the single report the logging service
// received for an attempt.
QString reportedStatus(HttpsServer& server)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, 10000)) << "no report posted";
    const QList<RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests.size(), 1);
    if (requests.isEmpty())
        return QString();
    return reportStatus(requests.first().body);
}

} // namespace

// Another update holding the machine-wide upgrade lock is named on the page while
// Next waits for the lock.
TEST_F(WizardTest, WelcomeNextWaitsForTheUpgradeLock)
{
    // Another owner holds the machine-wide upgrade lock until told to let go.
    OtherUpgradeLockOwner other;
    ASSERT_TRUE(other.held());

    openWizard();
    QTest::qWait(300); // several retries of the lock
    EXPECT_FALSE(button(KIVWizard::NextButton)->isEnabled());
    auto* running = wizard->page(Welcome)->findChild<QLabel*>(QStringLiteral("upgradeLockLabel"));
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(running->isVisible());
    EXPECT_EQ(running->text(), R"(Another update is running on this computer. "Next" becomes available when it ends.)");
    wizard->next(); // as a keyboard default would: refused without the lock
    EXPECT_EQ(page(), Welcome);

    other.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return button(KIVWizard::NextButton)->isEnabled(); }, 3000));
    EXPECT_TRUE(logHas("Unlocked, enable next button"));
    EXPECT_FALSE(running->isVisible());
    clickNext();
    EXPECT_EQ(page(), Connect);
}

namespace {

// A folder for the upgrade mutex that cannot be used; what the page must say.
struct UnusableMutexFolder {
    const char* name;
    // Makes the folder's surroundings under root; the ZIV_IPC_DIR to use.
    QString (*make)(const QString& root);
    // The file in the way or the refused folder, and the reason.
    QString (*named)(const QString& root);
    const char* reason;
};

const UnusableMutexFolder kUnusableMutexFolders[] = {
    {"UnderAPlainFile",
     [](const QString& root) {
         ryn::test::writeFile(root + QStringLiteral("/plain"), "not a folder\n");
         return root + QStringLiteral("/plain/ipc");
     },
     [](const QString& root) { return root + QStringLiteral("/plain"); }, "Not a directory"},
    {"OpenToAllWithoutStickyBit",
     [](const QString& root) {
         const QString folder = root + QStringLiteral("/open-ipc");
         QDir().mkpath(folder);
         ::chmod(QFile::encodeName(folder).constData(), 0777);
         return folder;
     },
     [](const QString& root) { return root + QStringLiteral("/open-ipc"); }, "is writable by others and not sticky"},
};

void PrintTo(const UnusableMutexFolder& folder, std::ostream* out) { *out << folder.name; }

} // namespace

// The application object as the pages see it, but with an upgrade mutex that could
// not be made, for the reason a real try in `folder` gives. The application object
// and its mutex are made once a process (and a mutex of the same name, once made,
// is shared), so a case cannot make them again in another folder.
class NoUpgradeMutexContext : public AppContext
{
public:
    explicit NoUpgradeMutexContext(const QString& folder) : m_app(Application::GetInstance())
    {
        const QByteArray before = qgetenv("ZIV_IPC_DIR");
        qputenv("ZIV_IPC_DIR", QFile::encodeName(folder));
        std::string problem;
        platform_ipc::IPCHandle made = platform_ipc::CreateIPCLock("WelcomePageTestMutex", &problem);
        qputenv("ZIV_IPC_DIR", before);
        EXPECT_EQ(made, nullptr) << "the folder was usable";
        if (made)
            platform_ipc::CloseIPCHandle(made);
        m_problem = QString::fromLocal8Bit(problem.c_str());
        connect(m_app, &AppContext::languagesLoaded, this, &AppContext::languagesLoaded);
    }

    QString buildText() const override { return m_app->buildText(); }
    QString logPath() const override { return m_app->logPath(); }
    QString troubleshootingLink() const override { return m_app->troubleshootingLink(); }
    QString additionalInfoLink() const override { return m_app->additionalInfoLink(); }
    platform_ipc::IPCHandle upgradeMutex() const override { return nullptr; }
    QString upgradeMutexProblem() const override { return m_problem; }
    void loadLanguageTranslator(QString locale, QString troubleshooting, QString additionalInfo) override
    {
        m_app->loadLanguageTranslator(locale, troubleshooting, additionalInfo);
    }
    void waitSeconds(int seconds) override { m_app->waitSeconds(seconds); }
    bool isStopping() const override { return m_app->isStopping(); }

private:
    AppContext* m_app;
    QString m_problem;
};

class WelcomeWithoutUpgradeMutex : public WizardTest, public ::testing::WithParamInterface<UnusableMutexFolder>
{
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        const QString root = ryn::test::freshFolder(QStringLiteral("mutex-folder"));
        m_context = std::make_unique<NoUpgradeMutexContext>(GetParam().make(root));
        AppContext::setInstance(m_context.get());
    }
    void TearDown() override
    {
        AppContext::setInstance(Application::GetInstance());
        WizardTest::TearDown();
    }

    std::unique_ptr<NoUpgradeMutexContext> m_context;
};

// No update can start without the upgrade mutex, so Next stays grey; in place of
// the page's own "click Next" the page says that no update can run, which file is
// in the way and why (naming it once), and who can fix it; it names no other update.
TEST_P(WelcomeWithoutUpgradeMutex, PageSaysWhyNoUpdateCanRun)
{
    openWizard();
    auto* label = wizard->page(Welcome)->findChild<QLabel*>(QStringLiteral("upgradeLockLabel"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->isVisible(); }, 5000)) << "the page says nothing";
    const QString root = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/mutex-folder");
    const QString text = label->text();
    EXPECT_TRUE(text.startsWith("This wizard cannot update a Reader now.")) << qPrintable(text);
    const QString named = GetParam().named(root);
    EXPECT_EQ(text.count(QRegularExpression(QRegularExpression::escape(named) + QStringLiteral("/?'"))), 1)
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String(GetParam().reason))) << qPrintable(text);
    EXPECT_TRUE(text.contains("The administrator of this computer can correct this")) << qPrintable(text);
    EXPECT_FALSE(text.contains("Another update is running")) << qPrintable(text);
    EXPECT_FALSE(wizard->page(Welcome)->findChild<QLabel*>(QStringLiteral("wizardTextLabelTop"))->isVisible())
        << "the page still asks to click Next";
    EXPECT_FALSE(button(KIVWizard::NextButton)->isEnabled());
    wizard->next(); // as a keyboard default would: refused without the mutex
    EXPECT_EQ(page(), Welcome);
}

INSTANTIATE_TEST_SUITE_P(Folders, WelcomeWithoutUpgradeMutex, ::testing::ValuesIn(kUnusableMutexFolders),
                         [](const ::testing::TestParamInfo<UnusableMutexFolder>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WizardTest, EscapeCancelsOutsideAnUpgrade)
{
    openWizard();
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), QDialog::Rejected);
}

TEST_F(WizardTest, HelpOpensTheResolvedLink)
{
    openWizard();
    Application::GetInstance()->loadLanguageTranslator("en_GB", troubleshootingLink(), supportLink());
    EXPECT_EQ(Wizard::helpLink(),
              QStringLiteral("file://") + QCoreApplication::applicationDirPath() + "/TEZ_Troubleshooting_3.21.pdf");
}

TEST_F(WizardTest, LanguageSwitchTranslatesAndMirrors)
{
    openWizard();
    auto* combo = wizard->findChild<QComboBox*>(QStringLiteral("wizardLanguageComboBox"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(labelText(wizard.get(), Welcome, "wizardTitleLabel"), "Welcome");
    EXPECT_EQ(button(KIVWizard::NextButton)->text(), "Next");
    for (int i = 0; i < combo->count(); ++i)
        EXPECT_FALSE(combo->itemText(i).startsWith("STR_")) << qPrintable(combo->itemText(i));

    combo->setCurrentIndex(combo->findData(QStringLiteral("pl_PL")));
    QCoreApplication::sendPostedEvents(); // the language change reaches the widgets as posted events
    EXPECT_EQ(labelText(wizard.get(), Welcome, "wizardTitleLabel"), "Witamy");
    EXPECT_EQ(button(KIVWizard::NextButton)->text(), "Dalej");
    EXPECT_EQ(labelText(wizard.get(), Connect, "wizardTitleLabel"), "Podłącz czytnik do komputera");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(Application::GetInstance()->troubleshootingLink().contains("language=pl_pl"));

    // The right-to-left locale mirrors the window; texts it lacks show in English.
    Application::GetInstance()->loadLanguageTranslator("he_IL", troubleshootingLink(), supportLink());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(wizard->isRightToLeft());
    EXPECT_EQ(labelText(wizard.get(), Welcome, "wizardTitleLabel"), QString::fromUtf8("ברוכים הבאים"));
    EXPECT_EQ(button(KIVWizard::NextButton)->text(), "Next");
    EXPECT_FALSE(labelText(wizard.get(), Welcome, "wizardTextLabelTop").contains("STR_"));

    combo->setCurrentIndex(combo->findData(QStringLiteral("en_GB")));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(labelText(wizard.get(), Welcome, "wizardTitleLabel"), "Welcome");
}

TEST_F(WizardTest, ConnectPageWaitsForOneReader)
{
    openWizard();
    EXPECT_FALSE(wizard->page(Welcome)->findChild<QLabel*>(QStringLiteral("upgradeLockLabel"))->isVisible())
        << "the upgrade lock is free: no other update runs";
    clickNext();
    ASSERT_EQ(page(), Connect);
    QPushButton* next = button(KIVWizard::NextButton);
    EXPECT_TRUE(next->isVisible());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(button(KIVWizard::BackButton)->isVisible());

    plug("SN0001", kUpgradable);
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->isEnabled(); }, 5000));
    clickNext();
    EXPECT_EQ(page(), Ready);

    // Back from Ready lands on Welcome.
    button(KIVWizard::BackButton)->click();
    EXPECT_EQ(page(), Welcome);
    EXPECT_EQ(wizard->upgradeStatus(), Normal);
}

// A reader found but not usable is named on the page while no reader is attached;
// "no reader" keeps the page as it was.
TEST_F(WizardTest, ConnectPageSaysWhyAFoundReaderCannotBeUsed)
{
    QLabel* hint = openConnectPage();
    ASSERT_NE(hint, nullptr);
    QPushButton* next = button(KIVWizard::NextButton);
    auto plugWith = [&](const char* serial, const char* key, const QJsonValue& value) {
        QJsonObject req{{"op", "plug"}, {"serial", serial}, {"state", QJsonObject{{"version", "2.2.13"}}}, {key, value}};
        const QJsonObject reply = sim().request(req);
        EXPECT_TRUE(reply.value("ok").toBool()) << qPrintable(sim().lastError());
        return qEnvironmentVariable("ZIV_DEV_ROOT") + "/" + reply.value("hidraw").toString();
    };
    auto hintSays = [&](const char* text) {
        return QTest::qWaitFor([&] { return hint->isVisible() && hint->text().contains(text); }, 10000);
    };
    EXPECT_FALSE(hint->isVisible());

    // A node this user may not open: said on the page and, with the rule, in the log.
    const QString node = plugWith("SN0001", "node_mode", "000");
    EXPECT_TRUE(hintSays("does not allow the program to use it"));
    EXPECT_TRUE(hint->text().contains("70-kestor-readers.rules"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(logCount("cannot be opened: Permission denied"), 1);
    EXPECT_TRUE(logHas(R"(ATTRS{idVendor}=="3c5d", ATTRS{idProduct}=="4a21", TAG+="uaccess")"));

    // Access granted: the reader attaches and the hint goes.
    ASSERT_TRUE(QFile::setPermissions(node, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->isEnabled(); }, 10000));
    EXPECT_FALSE(hint->isVisible());
    ASSERT_TRUE(sim().unplug("SN0001"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !next->isEnabled(); }, 10000));
    EXPECT_FALSE(hint->isVisible()) << "no reader: the page as before";

    // A reader that never answers.
    plugWith("SN0002", "faults", QJsonArray{"mute"});
    EXPECT_TRUE(hintSays("it does not answer"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(logCount("does not answer: no report within"), 1);
    ASSERT_TRUE(sim().unplug("SN0002"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hint->isVisible(); }, 10000));
}

TEST_F(WizardTest, TwoReadersWarnAndKeepTheWelcomePage)
{
    openWizard();
    plug("SN0001", kUpgradable);
    plug("SN0002", kUpgradable);
    answerBoxes([](QMessageBox* box) { clickButton(box, QMessageBox::Ok); });
    clickNext();
    EXPECT_EQ(boxesAnswered(), 1);
    EXPECT_TRUE(lastBoxText().startsWith("Multiple Readers are connected."));
    EXPECT_EQ(page(), Welcome);
    EXPECT_EQ(wizard->upgradeStatus(), Normal);
}

// Next on the Connect page with two readers: the warning, then back to Welcome,
// which starts afresh.
TEST_F(WizardTest, TwoReadersOnConnectGoBackToWelcome)
{
    openWizard();
    clickNext();
    ASSERT_EQ(page(), Connect);
    plug("SN0001", kUpgradable);
    plug("SN0002", kUpgradable);
    answerBoxes([](QMessageBox* box) { clickButton(box, QMessageBox::Ok); });
    clickNext();
    EXPECT_EQ(boxesAnswered(), 1);
    EXPECT_EQ(page(), Welcome);
    EXPECT_EQ(wizard->upgradeStatus(), Normal);
}

TEST_F(WizardTest, TwoReadersOnReadyWarnAndStay)
{
    openWizard();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    plug("SN0002", kUpgradable);
    answerBoxes([](QMessageBox* box) { clickButton(box, QMessageBox::Ok); });
    clickNext();
    EXPECT_EQ(boxesAnswered(), 1);
    EXPECT_EQ(page(), Ready);
    EXPECT_EQ(wizard->upgradeStatus(), Normal);
}

TEST_F(WizardTest, PowerBoxRepeatsUntilMainsPower)
{
    openWizard();
    setMains(false);
    plug("SN0001", kUpgradable);
    answerBoxes([this](QMessageBox* box) {
        // Welcome's arrangement: the standard Close button says OK, the Ok button says Close.
        EXPECT_EQ(box->button(QMessageBox::Close)->text(), "OK");
        EXPECT_EQ(box->button(QMessageBox::Ok)->text(), "Close");
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Close));
        if (boxesAnswered() == 2)
            setMains(true);
        clickButton(box, QMessageBox::Close);
    });
    clickNext();
    EXPECT_EQ(boxesAnswered(), 2);
    EXPECT_TRUE(lastBoxText().startsWith("Please connect your computer to a power source"));
    EXPECT_EQ(page(), Ready);
}

TEST_F(WizardTest, IncompatibleReaderEndsOnFailureWithoutTryAgain)
{
    openWizard();
    plug("SN0001", kUnknown);
    clickNext();
    ASSERT_EQ(page(), Ready);
    clickNext();
    ASSERT_EQ(page(), Failure);
    EXPECT_EQ(labelText(wizard.get(), Failure, "wizardTitleLabel"), "Incompatible Reader");
    EXPECT_TRUE(labelText(wizard.get(), Failure, "wizardTextLabelTop").contains("<a href=\"https://docs."));
    EXPECT_FALSE(labelText(wizard.get(), Failure, "wizardTextLabelTop").contains("$RESOURCE_PATH"));
    EXPECT_EQ(button(KIVWizard::CustomButton2), nullptr);
    EXPECT_TRUE(button(KIVWizard::CloseButton)->isVisible());
    EXPECT_TRUE(logHas("Releasing advisory lock"));
}

// Nothing sets the bad-country status today; its two texts have no translation on
// purpose, so their keys show.
TEST_F(WizardTest, BadCountryShowsItsKeysWithoutTryAgain)
{
    openWizard();
    wizard->setUpgradeStatus(BadCountry);
    wizard->next();
    ASSERT_EQ(page(), Failure);
    EXPECT_EQ(labelText(wizard.get(), Failure, "wizardTitleLabel"), "STR_FailurePageTitle_BadCountry");
    EXPECT_EQ(labelText(wizard.get(), Failure, "wizardTextLabelTop"), "STR_FailurePageMessage_BadCountry");
    EXPECT_EQ(button(KIVWizard::CustomButton2), nullptr);
    EXPECT_TRUE(logHas("PDF file at"));
}

// An incompatible verdict belongs to the reader that had it: the reader plugged in
// after it is judged afresh, here one that is already up to date.
TEST_F(WizardTest, ReplacedReaderIsJudgedAfreshAndEndsUpToDate)
{
    openWizard();
    plug("SN0001", kUnknown);
    clickNext();
    ASSERT_EQ(page(), Ready);
    EXPECT_EQ(wizard->upgradeStatus(), Incompatible); // judged by the button refresh
    ASSERT_TRUE(sim().unplug("SN0001"));
    ASSERT_TRUE(QTest::qWaitFor([] { return FwUpdateMgr::instance()->getDeviceIds().isEmpty(); }, 10000));
    plug("SN0002", kCurrent);
    clickNext();
    EXPECT_EQ(page(), Upgrading);
    ASSERT_TRUE(waitForPage(Uptodate));
    EXPECT_EQ(labelText(wizard.get(), Uptodate, "wizardTitleLabel"), "Reader software is already up-to-date");
    EXPECT_TRUE(button(KIVWizard::CloseButton)->isVisible());
    EXPECT_EQ(reportedStatus(*server), "Failure"); // the up-to-date outcome
}

TEST_F(WizardTest, WholeFlowToSuccessPostsTheReport)
{
    openWizard();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    EXPECT_EQ(button(KIVWizard::NextButton), nullptr);
    EXPECT_TRUE(labelText(wizard.get(), Upgrading, "versionLabel").endsWith("v2.4.8"));

    // Escape and the window's close are ignored while the reader is written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->upgradeRunning(); }, 5000));
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    wizard->close();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(logHas("Close ignored"));

    ASSERT_TRUE(waitForPage(Success));
    EXPECT_EQ(labelText(wizard.get(), Success, "wizardTitleLabel"), "Update Successful");
    EXPECT_TRUE(labelText(wizard.get(), Success, "wizardTextLabelBottom").contains("<a href=\"https://"));
    EXPECT_TRUE(button(KIVWizard::FinishButton)->isVisible());
    EXPECT_FALSE(button(KIVWizard::NextButton)->isVisible());
    EXPECT_FALSE(button(KIVWizard::CancelButton)->isVisible());
    EXPECT_EQ(reportedStatus(*server), "Success");
    EXPECT_TRUE(server->requests().value(0).body.contains("\"SN0001\"")) << "the report names the reader";
    EXPECT_EQ(sim().state("SN0001", "version"), "2.4.8");
}

namespace {

// How an attempt's report fares: where it cannot be saved (or nothing in its way)
// and how the logging service answers; what the result page must say.
struct ReportFate {
    const char* name;
    // Spoils the documents folder under the test root; the path the page must name
    // ("" when the page must say nothing).
    QString (*spoil)(const QString& root);
    const char* serverAnswer;
    const char* reason;
};

const ReportFate kReportFates[] = {
    {"FolderInTheFilesPlaceAndUploadRefused",
     [](const QString& root) {
         const QString path = root + QStringLiteral("/home/Documents/status.json");
         QDir().mkpath(path);
         return path;
     },
     "500", "Filename refers to a directory"},
    {"NoDocumentsFolderAndUploadRefused",
     [](const QString& root) {
         ryn::test::writeFile(root + QStringLiteral("/blocker"), "not a folder\n");
         qputenv("HOME", QFile::encodeName(root + QStringLiteral("/blocker/home")));
         return root + QStringLiteral("/blocker/home/Documents");
     },
     "500", "Not a directory"},
    // Posted, so not lost: the page says nothing of it.
    {"NotSavedButPosted",
     [](const QString& root) {
         QDir().mkpath(root + QStringLiteral("/home/Documents/status.json"));
         return QString();
     },
     "200", ""},
};

void PrintTo(const ReportFate& fate, std::ostream* out) { *out << fate.name; }

} // namespace

class ResultPageReport : public WizardTest, public ::testing::WithParamInterface<ReportFate>
{
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        WizardTest::SetUp();
    }
    void TearDown() override
    {
        qputenv("HOME", m_home);
        QDir(QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/home/Documents/status.json"))
            .removeRecursively();
        WizardTest::TearDown();
    }

    QByteArray m_home;
};

// A report that was neither saved nor posted is lost: the result page says so, with
// the path and the reason the log has. A report that was posted is not lost.
TEST_P(ResultPageReport, ResultPageSaysWhenTheReportWasLost)
{
    server = std::make_unique<HttpsServer>(QLatin1String(GetParam().serverAnswer));
    ASSERT_TRUE(server->started());
    qputenv("RYN_LOGGING_URL", server->url().toUtf8());
    const QString path = GetParam().spoil(QString::fromStdString(ryn::test::testRoot()));

    openWizard();
    plug("SN0001", kCurrent);
    clickNext();
    clickNext();
    ASSERT_TRUE(waitForPage(Uptodate));
    EXPECT_EQ(reportedStatus(*server), "Failure") << "the report was posted from memory";
    auto* lost = wizard->page(Uptodate)->findChild<QLabel*>(QStringLiteral("reportLostLabel"));
    ASSERT_NE(lost, nullptr);
    if (path.isEmpty()) {
        EXPECT_FALSE(lost->isVisible()) << qPrintable(lost->text());
        return;
    }
    const QString text = lost->text();
    EXPECT_TRUE(lost->isVisible());
    EXPECT_TRUE(text.contains(path)) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String(GetParam().reason))) << qPrintable(text);
    EXPECT_TRUE(text.contains("could not be sent")) << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(Fates, ResultPageReport, ::testing::ValuesIn(kReportFates),
                         [](const ::testing::TestParamInfo<ReportFate>& info) { return std::string(info.param.name); });

TEST_F(WizardTest, FailureOffersTryAgainWhichRestarts)
{
    openWizard();
    plug("SN0001", kUpgradable);
    ASSERT_TRUE(sim().injectFault("SN0001", "fail cmd:$marketlev?"));
    clickNext();
    clickNext();
    ASSERT_TRUE(waitForPage(Failure));
    EXPECT_EQ(labelText(wizard.get(), Failure, "wizardTitleLabel"), "Update Unsuccessful");
    EXPECT_EQ(reportedStatus(*server), "Failure");
    QPushButton* again = button(KIVWizard::CustomButton2);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Try Again");
    wizard->setUpgradeStatus(Failed);
    again->click();
    EXPECT_EQ(page(), Welcome);
    EXPECT_EQ(wizard->upgradeStatus(), Normal);
    EXPECT_TRUE(button(KIVWizard::NextButton)->isEnabled());
}

// A start the manager refuses (here: another attempt already runs) ends on the
// failure page, from which the user may try again, but not leave while that
// attempt runs.
TEST_F(WizardTest, RefusedStartOffersTryAgain)
{
    openWizard();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    FwUpdateMgr* manager = FwUpdateMgr::instance();
    // Another start: once accepted it runs, whatever the Ready page asks of the
    // manager while it refreshes, so nothing needs waiting for.
    manager->setTargetDeviceInfo();
    ASSERT_TRUE(manager->updateTargetDeviceFirmware(false));
    ASSERT_TRUE(manager->isUpgradeInProgress());

    clickNext();
    EXPECT_EQ(page(), Failure);
    EXPECT_FALSE(wizard->upgradeRunning());
    EXPECT_EQ(labelText(wizard.get(), Failure, "wizardTitleLabel"), "Update Unsuccessful");
    // The other attempt still writes the reader: no exit meanwhile.
    ASSERT_TRUE(manager->isUpgradeInProgress());
    button(KIVWizard::CloseButton)->click();
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    EXPECT_TRUE(wizard->isVisible());
    QPushButton* again = button(KIVWizard::CustomButton2);
    ASSERT_NE(again, nullptr);
    again->click();
    EXPECT_EQ(page(), Welcome);
}

// Next on the Ready page while the reader is being pulled: the page has chosen the
// reader, which leaves before the upgrade starts. The start is refused and nothing
// ran, so nothing is reported: the Connect page asks for the reader, and the
// upgrade goes on from there once it is back.
TEST_F(WizardTest, ReaderLeavingBeforeTheStartGoesBackToConnect)
{
    openWizard();
    plug("SN0001", kUpgradable);
    clickNext();
    ASSERT_EQ(page(), Ready);
    FwUpdateMgr* manager = FwUpdateMgr::instance();
    ASSERT_TRUE(manager->getTargetDevice()) << "the Ready page chose the reader";
    ASSERT_TRUE(sim().unplug("SN0001"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->getDeviceIds().isEmpty(); }, 10000));
    EXPECT_TRUE(logHas("Device disconnected before an upgrade started, ignore"));

    // What Next does once the Ready page has found its reader, after that reader left.
    goToPage(*wizard, Upgrading);
    EXPECT_TRUE(logHas("Update firmware request but no devices attached"));
    EXPECT_EQ(page(), Connect);
    EXPECT_FALSE(wizard->upgradeRunning());
    EXPECT_FALSE(manager->isUpgradeInProgress());
    EXPECT_EQ(labelText(wizard.get(), Connect, "wizardTitleLabel"), "Connect Reader to your computer");
    EXPECT_FALSE(button(KIVWizard::NextButton)->isEnabled());

    plug("SN0001", kUpgradable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(KIVWizard::NextButton)->isEnabled(); }, 5000));
    clickNext();
    EXPECT_EQ(page(), Ready);
    EXPECT_FALSE(logHas("Constructor for UploadLoggingInfoThread")) << "a refused start is no attempt: no report";
    EXPECT_TRUE(server->requests().isEmpty());
}

// The reader leaving while the user is asked about the sensor ends the attempt as
// a failure without a target, reported once, and the page moves on once.
TEST_F(WizardTest, ReaderLeavingDuringSensorQuestionFails)
{
    openWizard();
    plug("SN0001", {{"version", "2.2.13"}, {"sensor", "1"}});
    answerBoxes([this](QMessageBox*) { sim().unplug("SN0001"); });
    clickNext();
    clickNext();
    ASSERT_TRUE(waitForPage(Failure));
    EXPECT_EQ(reportedStatus(*server), "Failure");
    EXPECT_TRUE(server->requests().value(0).body.contains("SW_NO_TARGET_DEVICE"));
    QTest::qWait(500);
    EXPECT_EQ(page(), Failure);
    EXPECT_EQ(server->requests().size(), 1);
    EXPECT_EQ(boxesAnswered(), 1);
}

class SensorQuestion : public WizardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SensorQuestion, AnswerDecidesTheAttempt)
{
    const bool upgradeAnyway = GetParam();
    openWizard();
    plug("SN0001", {{"version", "2.2.13"}, {"sensor", "1"}});
    answerBoxes([&](QMessageBox* box) {
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        clickButton(box, upgradeAnyway ? QMessageBox::Yes : QMessageBox::No);
    });
    clickNext();
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    if (upgradeAnyway) {
        ASSERT_TRUE(waitForPage(Success));
        EXPECT_EQ(reportedStatus(*server), "Success");
    } else {
        ASSERT_TRUE(waitForPage(Welcome));
        EXPECT_EQ(wizard->upgradeStatus(), Normal);
        QTest::qWait(500);
        EXPECT_TRUE(server->requests().isEmpty()) << "No posts no report";
    }
    EXPECT_EQ(boxesAnswered(), 1);
    EXPECT_TRUE(lastBoxText().contains("You are currently wearing a Sensor."));
}

INSTANTIATE_TEST_SUITE_P(Answers, SensorQuestion, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

TEST_F(WizardTest, AutomaticPageUpgradesPostsAndEnds)
{
    openWizard(true);
    ASSERT_EQ(page(), AutoUpgrading);
    EXPECT_EQ(labelText(wizard.get(), AutoUpgrading, "upgradeLabel"), "Looking for a device to upgrade");
    plug("SN0001", kUpgradable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("Exit success"); }, 150000));
    EXPECT_EQ(reportedStatus(*server), "Success");
    EXPECT_TRUE(labelText(wizard.get(), AutoUpgrading, "testCycleLabel").startsWith("Performing Test Cycle 1 of 10"));
}

// Result 8 is a notice (the firmware is already new, the configuration runs on):
// the automatic page waits for the final result and reports only that.
TEST_F(WizardTest, AutomaticPageWaitsPastTheNoticeForTheFinalResult)
{
    openWizard(true);
    // A reader whose last upgrade stopped after its firmware was written.
    plug("SN0001", {{"version", "2.4.8"}, {"uom", "255"}, {"brandname", "2.2.13*1*16"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("Device is up to date"); }, 10000));
    // The page leaves an up-to-date reader alone: start it here, as the page would.
    auto* autoPage = qobject_cast<WizardPageAutoUpgrading*>(wizard->page(AutoUpgrading));
    ASSERT_NE(autoPage, nullptr);
    autoPage->stopTimer();
    ASSERT_TRUE(FwUpdateMgr::instance()->updateTargetDeviceFirmware(false));

    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("Exit success") || logHas("Exit failure"); }, 150000));
    EXPECT_TRUE(logHas("- status: 8"));
    EXPECT_TRUE(logHas("Exit success"));
    EXPECT_FALSE(logHas("Exit failure"));
    EXPECT_EQ(reportedStatus(*server), "Success");
    // The page's exit ends every later local event loop, so the simulator is asked
    // no more: its frame log shows a configuration-only attempt.
    QStringList commands;
    for (const ryn::test::SimLogLine& line : sim().frameLog()) {
        if (line.tag == QLatin1String("CMD"))
            commands << line.text;
    }
    EXPECT_TRUE(commands.contains("\"$brandname,Corvane Meridia\"")) << qPrintable(commands.join(' '));
    EXPECT_TRUE(commands.contains("\"$uom,1\""));
    EXPECT_EQ(sim().hostFrameIndexes(31).size(), 0u) << "flash writes";
}

TEST_F(WizardTest, AutomaticPageGivesUpWithoutAReader)
{
    openWizard(true);
    answerBoxes([](QMessageBox*) {}); // look, but leave it open
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("Dialog done, exit"); }, 20000));
    EXPECT_EQ(lastBoxText(), "Can not find a reader");
    EXPECT_TRUE(logHas("Timer expired, failed to find a reader"));
}
