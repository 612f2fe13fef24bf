#include "WizardPageFailure.h"

#include "Wizard.h"
#include "base/QsLog.h"
#include "deviceaccess/AdvisoryLock.h"
#include "ui/HelpLinks.h"
#include "ui_WizardPageFailure.h"

#include <QEvent>

using namespace wizardflow;

WizardPageFailure::WizardPageFailure() : m_ui(new Ui::WizardPageFailure)
{
    m_ui->setupUi(this);
    setFinal(true);
    setClose(true);
    m_ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":/images/failure.png")));
}

WizardPageFailure::~WizardPageFailure() { delete m_ui; }

bool WizardPageFailure::initializePage()
{
    m_wizard = qobject_cast<Wizard*>(wizard());
    const int status = m_wizard->upgradeStatus();
    if (status == Incompatible || status == BadCountry)
        m_wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::CloseButton});
    else
        m_wizard->setButtonLayout(
            {KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::CustomButton2, KIVWizard::CloseButton});
    setUIStrings();
    releaseAdvisoryLock();
    return false;
}

void WizardPageFailure::setUIStrings()
{
    if (!m_wizard)
        return;
    switch (m_wizard->upgradeStatus()) {
    case Incompatible:
        m_ui->wizardTitleLabel->setText(tr("STR_FailurePageTitle_Incompatible"));
        m_ui->wizardTextLabelTop->setText(makeLink(tr("STR_FailurePageMessage_Incompatible"), Wizard::helpLink()));
        break;
    case BadCountry: {
        // These two keys have no translation: the key itself is shown.
        m_ui->wizardTitleLabel->setText(tr("STR_FailurePageTitle_BadCountry"));
        const QString message = resolveResourcePath(tr("STR_FailurePageMessage_BadCountry"));
        QLOG_DEBUG() << "PDF file at" << qUtf8Printable(message);
        m_ui->wizardTextLabelTop->setText(message);
        break;
    }
    default:
        m_ui->wizardTitleLabel->setText(tr("STR_FailurePageTitle_Unsuccessful"));
        m_ui->wizardTextLabelTop->setText(tr("STR_FailurePageMessage_Unsuccessful"));
        m_wizard->setButtonText(KIVWizard::CustomButton2, tr("STR_WizardRestartButton"));
        break;
    }
    m_wizard->setButtonTexts();
}

void WizardPageFailure::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        setUIStrings();
    }
    KIVWizardPage::changeEvent(event);
}
