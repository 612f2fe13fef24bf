#include "WizardPageUptodate.h"

#include "Wizard.h"
#include "deviceaccess/AdvisoryLock.h"
#include "ui_WizardPageUptodate.h"

#include <QEvent>

WizardPageUptodate::WizardPageUptodate() : m_ui(new Ui::WizardPageUptodate)
{
    m_ui->setupUi(this);
    setFinal(true);
    setClose(true);
}

WizardPageUptodate::~WizardPageUptodate() { delete m_ui; }

void WizardPageUptodate::setTexts()
{
    m_ui->wizardTitleLabel->setText(tr("STR_UptodatePageTitle_Uptodate"));
    m_ui->wizardTextLabelTop->setText(tr("STR_UptodatePageMessage_Uptodate"));
}

bool WizardPageUptodate::initializePage()
{
    auto* wizard = qobject_cast<Wizard*>(this->wizard());
    wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::CloseButton});
    setTexts();
    wizard->setButtonTexts();
    releaseAdvisoryLock();
    return false;
}

void WizardPageUptodate::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        setTexts();
    }
    KIVWizardPage::changeEvent(event);
}
