#include "WizardPageConnect.h"

#include "WarningDialog.h"
#include "Wizard.h"
#include "ui/AppContext.h"
#include "ui_WizardPageConnect.h"

#include <QCoreApplication>
#include <QEvent>

WizardPageConnect::WizardPageConnect() : m_ui(new Ui::WizardPageConnect)
{
    m_ui->setupUi(this);
    m_ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":/images/connect.png")));
}

WizardPageConnect::~WizardPageConnect() { delete m_ui; }

void WizardPageConnect::deviceDetached(int) { setNextEnabled(readerCount() == 1); }

bool WizardPageConnect::validatePage()
{
    if (WarningDialog::waitForMainsPower(this, WarningDialog::PowerBoxLayout::CloseOnCloseButton)) {
        QCoreApplication::quit();
        return false;
    }
    const int readers = readerCount();
    if (readers < 1)
        return false;
    if (readers > 1) {
        WarningDialog::showMultipleReaders(this);
        if (AppContext::stopping())
            return false; // the warning was not read: the program ends here
        m_wizard->setUpgradeStatus(wizardflow::BackToWelcome);
    }
    disconnectManager();
    return true;
}

void WizardPageConnect::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    ReaderPage::changeEvent(event);
}
