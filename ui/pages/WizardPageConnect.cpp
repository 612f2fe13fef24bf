/*
 * Adds to the shared reader tracking a hint that says why no usable reader is seen. The hint is
 * refreshed on the manager's trouble signal, attaches, detaches, entry and language change. On
 * Next the page waits for mains power, refuses with no reader, and with several readers warns and
 * sets BackToWelcome before leaving.
 */
#include "WizardPageConnect.h"

#include "WarningDialog.h"
#include "Wizard.h"
#include "ui/AppContext.h"
#include "ui_WizardPageConnect.h"
#include "upgrade/FwUpdateMgr.h"

#include <QCoreApplication>
#include <QEvent>

WizardPageConnect::WizardPageConnect() : m_ui(new Ui::WizardPageConnect)
{
    m_ui->setupUi(this);
    m_ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":/images/connect.png")));
    m_ui->readerHintLabel->hide();
    // Queued: the manager emits on the transport's input thread.
    connect(m_manager, &FwUpdateMgr::readerTroubleChanged, this, &WizardPageConnect::updateReaderHint);
}

WizardPageConnect::~WizardPageConnect() { delete m_ui; }

bool WizardPageConnect::initializePage()
{
    const bool result = ReaderPage::initializePage();
    updateReaderHint();
    return result;
}

void WizardPageConnect::deviceAttached(int deviceId)
{
    ReaderPage::deviceAttached(deviceId);
    updateReaderHint();
}

void WizardPageConnect::deviceDetached(int)
{
    // Enabled only with exactly one reader: both 0 and 2 readers after a detach disable Next.
    setNextEnabled(readerCount() == 1);
    updateReaderHint();
}

// Only while no reader is attached: "no reader at all" keeps the page as it is.
void WizardPageConnect::updateReaderHint()
{
    QString text;
    if (readerCount() < 1) {
        // The first matching cause wins, in this order: no access, no answer, held elsewhere. With
        // none of them the hint is hidden.
        if (m_manager->getReadersWithoutAccess() > 0)
            text = tr("STR_ConnectPageNoAccess");
        else if (m_manager->getSilentReaders() > 0)
            text = tr("STR_ConnectPageNoAnswer");
        else if (m_manager->getReadersHeldElsewhere() > 0)
            text = tr("STR_ConnectPageHeld");
    }
    m_ui->readerHintLabel->setText(text);
    m_ui->readerHintLabel->setVisible(!text.isEmpty());
}

bool WizardPageConnect::validatePage()
{
    // True means Close was chosen or the program is stopping: the application quits and the page
    // stays.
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
        // BackToWelcome makes nextStep go to Welcome rather than Ready.
        m_wizard->setUpgradeStatus(wizardflow::BackToWelcome);
    }
    // Stops following attaches and detaches before leaving, so later changes leave this page
    // alone.
    disconnectManager();
    return true;
}

void WizardPageConnect::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        updateReaderHint();
    }
    ReaderPage::changeEvent(event);
}
