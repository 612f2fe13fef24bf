#pragma once

// Page 6: the reader already carries the latest software. Final page with Close.

#include "ResultPage.h"

namespace Ui {
class WizardPageUptodate;
}

class WizardPageUptodate : public ResultPage
{
    Q_OBJECT
public:
    WizardPageUptodate();
    ~WizardPageUptodate() override;

    void setUIStrings() override;

protected:
    void setButtonRow() override;
    void retranslateForm() override;
    QLabel* reportLostLabel() const override;

private:
    Ui::WizardPageUptodate* m_ui;
};
