#include "ResultPage.h"

#include "Wizard.h"
#include "deviceaccess/AdvisoryLock.h"

#include <QEvent>

ResultPage::ResultPage(bool closeButton)
{
    setFinal(true);
    setClose(closeButton);
}

bool ResultPage::initializePage()
{
    m_wizard = qobject_cast<Wizard*>(wizard());
    setButtonRow();
    setUIStrings();
    m_wizard->setButtonTexts();
    releaseAdvisoryLock();
    return false;
}

void ResultPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateForm();
        setUIStrings();
    }
    KIVWizardPage::changeEvent(event);
}
