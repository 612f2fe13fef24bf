// A smoke run that walks the wizard through every page and warning box and saves a
// picture of each into <build>/wizard-screens, to look at: nothing clipped, no raw
// translation keys, no overlapping widgets. Runs offscreen in the suite; under Xvfb:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb tests/wizard/test_wizard_screens

#include "WizardHarness.h"

#include "TestEnv.h"
#include "app/Application.h"
#include "ui/HelpLinks.h"
#include "ui/KIVWizardPage.h"
#include "ui/pages/DebugDialog.h"
#include "ui/pages/WarningDialog.h"
#include "ui/pages/WizardPageAutoUpgrading.h"

#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBox>

using namespace wizardtest;
using namespace wizardflow;

namespace {

QString screensDir()
{
    const QString dir = QString::fromStdString(ryn::test::binaryDir()) + QStringLiteral("/wizard-screens");
    QDir().mkpath(dir);
    return dir;
}

void save(QWidget* widget, const QString& name)
{
    QCoreApplication::sendPostedEvents(); // pending layout requests first
    EXPECT_TRUE(widget->grab().save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png"))) << qPrintable(name);
}

// No label of the page shows a translation key.
void expectNoKeys(Wizard* wizard, int page)
{
    for (QLabel* label : wizard->page(page)->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1String("STR_"))) << "page " << page << ": " << qPrintable(label->text());
}

} // namespace

TEST_F(WizardTest, EveryPageAndBox)
{
    // The program's style sheet, as the application applies it at start.
    QFile sheet(QStringLiteral(":/stylesheet.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    openWizard();
    save(wizard.get(), QStringLiteral("0-welcome"));
    expectNoKeys(wizard.get(), Welcome);

    // The service dialog (Ctrl+Shift+D), open before the reader comes so that it
    // shows the reader's arrival later.
    wizard->buttonClickedSlot(KIVWizard::CustomButton1);
    DebugDialog* service = wizard->serviceDialog();
    ASSERT_NE(service, nullptr);
    save(service, QStringLiteral("8-service-mock-reader"));
    service->hide();
    auto* combo = wizard->findChild<QComboBox*>(QStringLiteral("wizardLanguageComboBox"));
    for (const char* locale : {"pl_PL", "pt_PT", "el_GR"}) {
        combo->setCurrentIndex(combo->findData(QLatin1String(locale)));
        QCoreApplication::sendPostedEvents();
        save(wizard.get(), QStringLiteral("0-welcome-") + QLatin1String(locale));
    }
    Application::GetInstance()->loadLanguageTranslator("he_IL", troubleshootingLink(), supportLink());
    QCoreApplication::sendPostedEvents();
    save(wizard.get(), QStringLiteral("0-welcome-he_IL"));
    combo->setCurrentIndex(combo->findData(QStringLiteral("en_GB")));
    QCoreApplication::sendPostedEvents();

    answerBoxes([](QMessageBox* box) {
        save(box, QStringLiteral("box-multiple-readers"));
        box->button(QMessageBox::Ok)->click();
    });
    WarningDialog::showMultipleReaders(wizard.get());
    setMains(false);
    answerBoxes([](QMessageBox* box) {
        save(box, QStringLiteral("box-power"));
        setMains(true);
        box->button(QMessageBox::Close)->click();
    });
    WarningDialog::waitForMainsPower(wizard.get(), WarningDialog::PowerBoxLayout::CloseOnOkButton);

    clickNext();
    ASSERT_EQ(page(), Connect);
    save(wizard.get(), QStringLiteral("1-connect"));
    expectNoKeys(wizard.get(), Connect);

    plug("SN0001", {{"version", "2.2.13"}, {"sensor", "1"}});
    clickNext();
    ASSERT_EQ(page(), Ready);
    save(wizard.get(), QStringLiteral("2-ready"));
    expectNoKeys(wizard.get(), Ready);

    // Its test options with the reader's arrival and a command's reply.
    wizard->buttonClickedSlot(KIVWizard::CustomButton1);
    service->findChild<QToolBox*>()->setCurrentIndex(1);
    service->findChild<QLineEdit*>(QStringLiteral("commandLineEdit"))->setText(QStringLiteral("$bootver?"));
    service->sendCommand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->outputText().contains("Success, command success"); }, 10000));
    save(service, QStringLiteral("8-service-test-options"));
    service->findChild<QLineEdit*>(QStringLiteral("commandLineEdit"))->setText(QStringLiteral("2.2.13"));
    service->parseRegex();
    save(service, QStringLiteral("8-service-validate"));
    service->hide();

    answerBoxes([](QMessageBox* box) {
        save(box, QStringLiteral("box-active-sensor"));
        box->button(QMessageBox::Yes)->click();
    });
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    auto* bar = wizard->page(Upgrading)->findChild<QProgressBar*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() >= 30 || page() != Upgrading; }, 150000));
    save(wizard.get(), QStringLiteral("3-upgrading"));
    expectNoKeys(wizard.get(), Upgrading);
    ASSERT_TRUE(waitForPage(Success));
    save(wizard.get(), QStringLiteral("4-success"));
    expectNoKeys(wizard.get(), Success);

    // The other ends, reached through the flow from a restarted wizard.
    const std::pair<int, const char*> ends[] = {
        {Failed, "5-failure"}, {Incompatible, "5-failure-incompatible"}, {UpToDate, "6-uptodate"}};
    for (const auto& [status, name] : ends) {
        wizard->restart();
        wizard->setUpgradeStatus(status);
        wizard->next();
        save(wizard.get(), QLatin1String(name));
        expectNoKeys(wizard.get(), page());
    }

    wizard->setStartId(AutoUpgrading);
    wizard->restart();
    ASSERT_EQ(page(), AutoUpgrading);
    qobject_cast<WizardPageAutoUpgrading*>(wizard->page(AutoUpgrading))->stopTimer();
    save(wizard.get(), QStringLiteral("7-automatic"));
}
