/*
 * Default page behaviour read from its wizard: Next leads to the following stack index, Back to
 * the page the wizard came from, and a page is final when marked so or last.
 */
#include "KIVWizardPage.h"

#include "KIVWizard.h"

KIVWizardPage::KIVWizardPage(QWidget* parent) : QWidget(parent) {}

bool KIVWizardPage::isFinalPage() const { return m_final || nextId() == -1; }

bool KIVWizardPage::initializePage() { return false; }

void KIVWizardPage::cleanupPage() {}

bool KIVWizardPage::validatePage() { return true; }

bool KIVWizardPage::isComplete() const { return true; }

int KIVWizardPage::nextId() const
{
    const int current = m_wizard ? m_wizard->currentId() : -1;
    // Without a wizard current is -1, so m_wizard is never read.
    if (current == -1 || current == m_wizard->lastId())
        return -1;
    return current + 1;
}

int KIVWizardPage::prevId() const
{
    const int current = m_wizard ? m_wizard->currentId() : -1;
    if (current <= 0)
        return -1;
    return m_wizard->previousIndex();
}
