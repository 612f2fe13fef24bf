/*
 * Fills the up-to-date result page with a fixed title and message, and a button row of Help and
 * Close only. The ResultPage base holds m_wizard and calls these hooks.
 */
#include "WizardPageUptodate.h"

#include "Wizard.h"
#include "ui_WizardPageUptodate.h"

WizardPageUptodate::WizardPageUptodate() : ResultPage(true), m_ui(new Ui::WizardPageUptodate)
{
    m_ui->setupUi(this);
}

WizardPageUptodate::~WizardPageUptodate() { delete m_ui; }

void WizardPageUptodate::setButtonRow()
{
    // This page has no restart button: Close is the only way on.
    m_wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::CloseButton});
}

void WizardPageUptodate::setUIStrings()
{
    m_ui->wizardTitleLabel->setText(tr("STR_UptodatePageTitle_Uptodate"));
    m_ui->wizardTextLabelTop->setText(tr("STR_UptodatePageMessage_Uptodate"));
}

void WizardPageUptodate::retranslateForm() { m_ui->retranslateUi(this); }

QLabel* WizardPageUptodate::reportLostLabel() const { return m_ui->reportLostLabel; }
