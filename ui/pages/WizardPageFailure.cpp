/*
 * Fills the failure result page from the wizard's upgrade status. The status picks the title, the
 * message, and whether the button row offers a restart button beside Help and Close. The form,
 * image and report-lost label come from the generated UI. The ResultPage base holds the wizard and
 * calls setButtonRow, setUIStrings, retranslateForm and reportLostLabel.
 */
#include "WizardPageFailure.h"

#include "Wizard.h"
#include "base/QsLog.h"
#include "ui/HelpLinks.h"
#include "ui_WizardPageFailure.h"

using namespace wizardflow;

WizardPageFailure::WizardPageFailure() : ResultPage(true), m_ui(new Ui::WizardPageFailure)
{
    m_ui->setupUi(this);
    m_ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":/images/failure.png")));
}

WizardPageFailure::~WizardPageFailure() { delete m_ui; }

void WizardPageFailure::setButtonRow()
{
    const int status = m_wizard->upgradeStatus();
    // Incompatible and BadCountry get no CustomButton2, so only Help and Close show. Every other
    // status gets CustomButton2, whose text the default branch of setUIStrings sets.
    if (status == Incompatible || status == BadCountry)
        m_wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::CloseButton});
    else
        m_wizard->setButtonLayout(
            {KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::CustomButton2, KIVWizard::CloseButton});
}

void WizardPageFailure::setUIStrings()
{
    // With no wizard there is no status to read, so the labels keep their form texts.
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
        // The message goes through resolveResourcePath first, and the resolved text is both logged
        // and shown.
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
}

void WizardPageFailure::retranslateForm() { m_ui->retranslateUi(this); }

QLabel* WizardPageFailure::reportLostLabel() const { return m_ui->reportLostLabel; }
