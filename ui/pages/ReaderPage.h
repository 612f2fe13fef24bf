#pragma once

// What the Connect and Ready pages share: they follow the readers attached and
// detached while they are current, switch Next directly, and check mains power and
// the number of readers when the user presses Next. GUI thread only.

#include "ui/KIVWizardPage.h"

class FwUpdateMgr;
class Wizard;

class ReaderPage : public KIVWizardPage
{
    Q_OBJECT
public:
    ReaderPage();

    bool initializePage() override;
    void cleanupPage() override;

protected slots:
    virtual void deviceAttached(int deviceId);
    virtual void deviceDetached(int deviceId) = 0;

protected:
    int readerCount() const;
    void setNextEnabled(bool enabled);
    void connectManager();
    void disconnectManager();

    FwUpdateMgr* m_manager;
    Wizard* m_wizard = nullptr;
};
