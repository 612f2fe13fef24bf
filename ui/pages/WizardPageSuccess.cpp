#include "WizardPageSuccess.h"

#include "ui/HelpLinks.h"
#include "ui_WizardPageSuccess.h"

// No button row of its own: the row the previous page left (the default one) shows
// Help and Finish here.
WizardPageSuccess::WizardPageSuccess() : ResultPage(false), m_ui(new Ui::WizardPageSuccess)
{
    m_ui->setupUi(this);
    m_ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":/images/success.png")));
}

WizardPageSuccess::~WizardPageSuccess() { delete m_ui; }

void WizardPageSuccess::setUIStrings()
{
    m_ui->wizardTextLabelBottom->setText(makeLink(tr("STR_SuccessPageMsg_Instructions"), additionalInfoUrl()));
}

void WizardPageSuccess::retranslateForm() { m_ui->retranslateUi(this); }

QLabel* WizardPageSuccess::reportLostLabel() const { return m_ui->reportLostLabel; }
