#pragma once

// Page 4: the update succeeded. Final page with Finish; releases the advisory lock.

#include "ui/KIVWizardPage.h"

namespace Ui {
class WizardPageSuccess;
}

class WizardPageSuccess : public KIVWizardPage
{
    Q_OBJECT
public:
    WizardPageSuccess();
    ~WizardPageSuccess() override;

    bool initializePage() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void setTexts();

    Ui::WizardPageSuccess* m_ui;
};
