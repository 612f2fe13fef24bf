/*
 * Enables the wizard's Next button once a reader is attached, following the manager's attach and
 * detach signals between initializePage and cleanupPage.
 */
#include "ReaderPage.h"

#include "Wizard.h"
#include "upgrade/FwUpdateMgr.h"

#include <QPushButton>

ReaderPage::ReaderPage() : m_manager(FwUpdateMgr::instance()) {}

bool ReaderPage::initializePage()
{
    m_wizard = qobject_cast<Wizard*>(wizard());
    m_wizard->restoreDefaultButtons();
    connectManager();
    return false;
}

void ReaderPage::cleanupPage() { disconnectManager(); }

// UniqueConnection keeps a repeated initializePage from connecting twice, so each signal calls its
// slot once.
void ReaderPage::connectManager()
{
    // Queued: the manager emits on the transport's threads.
    connect(m_manager, &FwUpdateMgr::deviceAttached, this, &ReaderPage::deviceAttached, Qt::UniqueConnection);
    connect(m_manager, &FwUpdateMgr::deviceDetached, this, &ReaderPage::deviceDetached, Qt::UniqueConnection);
}

void ReaderPage::disconnectManager()
{
    disconnect(m_manager, &FwUpdateMgr::deviceAttached, this, &ReaderPage::deviceAttached);
    disconnect(m_manager, &FwUpdateMgr::deviceDetached, this, &ReaderPage::deviceDetached);
}

int ReaderPage::readerCount() const { return m_manager->getDeviceIds().size(); }

void ReaderPage::setNextEnabled(bool enabled)
{
    // Signals can arrive while another page is shown, or before initializePage has set m_wizard;
    // then the button is left alone.
    if (!m_wizard || m_wizard->currentPage() != this)
        return;
    if (QPushButton* next = m_wizard->button(KIVWizard::NextButton))
        next->setEnabled(enabled);
}

// The count comes from the manager, not from the signal's id, so two readers attaching count as
// two.
void ReaderPage::deviceAttached(int) { setNextEnabled(readerCount() >= 1); }
