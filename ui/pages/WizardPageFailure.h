#pragma once

// Page 5: the reader is incompatible or the update failed. Final page with Close,
// and "Try Again" (which restarts the wizard) when another attempt makes sense.

#include "ResultPage.h"

namespace Ui {
class WizardPageFailure;
}

class WizardPageFailure : public ResultPage
{
    Q_OBJECT
public:
    WizardPageFailure();
    ~WizardPageFailure() override;

    void setUIStrings() override;

protected:
    void setButtonRow() override;
    void retranslateForm() override;
    QLabel* reportLostLabel() const override;

private:
    Ui::WizardPageFailure* m_ui;
};
