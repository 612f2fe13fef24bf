#pragma once

// Page 0: language choice, welcome texts, the machine-wide upgrade lock (Next is
// usable only once it is held; while another program holds it the page says that
// another update runs, and when it could not be made, which file and why), the
// advisory lock, and the reader-count and mains power
// checks on leaving. GUI thread only.

#include "ui/KIVWizardPage.h"

class FwUpdateMgr;
class QTimer;
class Wizard;
namespace Ui {
class WizardPageWelcome;
}

class WizardPageWelcome : public KIVWizardPage
{
    Q_OBJECT
public:
    WizardPageWelcome();
    ~WizardPageWelcome() override;

    bool initializePage() override;
    bool validatePage() override;
    // Next is usable only while this process holds the upgrade lock.
    bool isComplete() const override;

    void setWelcomeTexts();
    bool lockHeld() const { return m_lockHeld; }

protected slots:
    void wizardLanguageComboBoxChangedSlot(int index);
    void retryLock();

protected:
    void changeEvent(QEvent* event) override;

private:
    void initLanguagesComboBox();
    bool tryLock();
    void setNextEnabled(bool enabled);
    void showUpgradeLockState();

    Ui::WizardPageWelcome* m_ui;
    bool m_firstEntry = true;
    bool m_firstTick = true;
    bool m_lockHeld = false;
    QTimer* m_lockTimer = nullptr;
    FwUpdateMgr* m_manager = nullptr;
    Wizard* m_wizard = nullptr;
};
