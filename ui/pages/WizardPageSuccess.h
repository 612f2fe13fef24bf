#pragma once

// Page 4: the update succeeded. Final page with Finish; releases the advisory lock.

#include "ResultPage.h"

namespace Ui {
class WizardPageSuccess;
}

class WizardPageSuccess : public ResultPage
{
    Q_OBJECT
public:
    WizardPageSuccess();
    ~WizardPageSuccess() override;

    void setUIStrings() override;

protected:
    void retranslateForm() override;
    QLabel* reportLostLabel() const override;

private:
    Ui::WizardPageSuccess* m_ui;
};
