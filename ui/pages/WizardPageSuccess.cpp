#include "WizardPageSuccess.h"

#include "Wizard.h"
#include "deviceaccess/AdvisoryLock.h"
#include "ui/HelpLinks.h"
#include "ui_WizardPageSuccess.h"

#include <QEvent>

WizardPageSuccess::WizardPageSuccess() : m_ui(new Ui::WizardPageSuccess)
{
    m_ui->setupUi(this);
    setFinal(true);
    m_ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":/images/success.png")));
}

WizardPageSuccess::~WizardPageSuccess() { delete m_ui; }

void WizardPageSuccess::setTexts()
{
    m_ui->wizardTextLabelBottom->setText(makeLink(tr("STR_SuccessPageMsg_Instructions"), additionalInfoUrl()));
}

bool WizardPageSuccess::initializePage()
{
    auto* wizard = qobject_cast<Wizard*>(this->wizard());
    setTexts();
    // The row the previous page left (the default one): the frame shows Help and Finish.
    wizard->setButtonTexts();
    releaseAdvisoryLock();
    return false;
}

void WizardPageSuccess::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        setTexts();
    }
    KIVWizardPage::changeEvent(event);
}
