#pragma once

// Page 2: the update is about to start. Leaving it with exactly one reader makes
// that reader the upgrade target (through the wizard's nextId).

#include "ReaderPage.h"

namespace Ui {
class WizardPageReady;
}

class WizardPageReady : public ReaderPage
{
    Q_OBJECT
public:
    WizardPageReady();
    ~WizardPageReady() override;

    bool initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

protected slots:
    void deviceAttached(int deviceId) override;
    void deviceDetached(int deviceId) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The verdict on a reader belongs to that reader: start afresh and let the
    // frame's refresh judge the readers attached now.
    void reassess();

    Ui::WizardPageReady* m_ui;
};
