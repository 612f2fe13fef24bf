#pragma once

// Page 5: the reader is incompatible or the update failed. Final page with Close,
// and "Try Again" (which restarts the wizard) when another attempt makes sense.

#include "ui/KIVWizardPage.h"

class Wizard;
namespace Ui {
class WizardPageFailure;
}

class WizardPageFailure : public KIVWizardPage
{
    Q_OBJECT
public:
    WizardPageFailure();
    ~WizardPageFailure() override;

    bool initializePage() override;
    void setUIStrings();

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui::WizardPageFailure* m_ui;
    Wizard* m_wizard = nullptr;
};
