/*
 * Guards the step before the upgrade. Entry, exit and each reader arrival or departure reset the
 * wizard's upgrade status to Normal. Leaving forward needs fewer than two readers and mains power,
 * and only a passed validation drops the manager connections.
 */
#include "WizardPageReady.h"

#include "WarningDialog.h"
#include "Wizard.h"
#include "ui_WizardPageReady.h"

#include <QCoreApplication>
#include <QEvent>

WizardPageReady::WizardPageReady() : m_ui(new Ui::WizardPageReady) { m_ui->setupUi(this); }

WizardPageReady::~WizardPageReady() { delete m_ui; }

bool WizardPageReady::initializePage()
{
    ReaderPage::initializePage();
    m_wizard->setUpgradeStatus(wizardflow::Normal);
    return false;
}

void WizardPageReady::cleanupPage()
{
    ReaderPage::cleanupPage();
    m_wizard->setUpgradeStatus(wizardflow::Normal);
}

void WizardPageReady::reassess()
{
    m_wizard->setUpgradeStatus(wizardflow::Normal);
    // The device slots call this whatever page is current, so the button refresh is limited to
    // when this page is shown.
    if (m_wizard->currentPage() == this)
        m_wizard->updateButtons();
}

void WizardPageReady::deviceAttached(int deviceId)
{
    reassess();
    ReaderPage::deviceAttached(deviceId);
}

void WizardPageReady::deviceDetached(int)
{
    reassess();
    // Next is on only with exactly one reader left. If one of two readers leaves, the count is 1
    // and Next is enabled; if the last one leaves, the count is 0 and Next is disabled.
    setNextEnabled(readerCount() == 1);
}

bool WizardPageReady::validatePage()
{
    if (readerCount() >= 2) {
        WarningDialog::showMultipleReaders(this);
        return false;
    }
    // True from the power wait quits the whole application instead of staying on the page.
    if (WarningDialog::waitForMainsPower(this, WarningDialog::PowerBoxLayout::CloseOnOkButton)) {
        QCoreApplication::quit();
        return false;
    }
    disconnectManager();
    return true;
}

void WizardPageReady::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    ReaderPage::changeEvent(event);
}
