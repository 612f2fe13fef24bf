/*
 * Gives the result pages their shared entry and language-change steps. Each subclass supplies its
 * button row, texts, form retranslation and lost-report label, and the Wizard supplies the lost
 * report.
 */
#include "ResultPage.h"

#include "Wizard.h"
#include "deviceaccess/AdvisoryLock.h"

#include <QEvent>
#include <QLabel>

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
    showLostReport();
    m_wizard->setButtonTexts();
    releaseAdvisoryLock();
    return false;
}

void ResultPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateForm();
        setUIStrings();
        showLostReport();
    }
    KIVWizardPage::changeEvent(event);
}

void ResultPage::showLostReport()
{
    // Before the first entry m_wizard is still null: the label is then cleared and hidden.
    std::optional<StatusPathFailure> lost;
    if (m_wizard)
        lost = m_wizard->lostReport();
    reportLostLabel()->setText(lost ? tr("STR_ResultPageReportLost").arg(lost->path, lost->reason) : QString());
    reportLostLabel()->setVisible(lost.has_value());
}
