#pragma once

// Page 6: the reader already carries the latest software. Final page with Close.

#include "ui/KIVWizardPage.h"

namespace Ui {
class WizardPageUptodate;
}

class WizardPageUptodate : public KIVWizardPage
{
    Q_OBJECT
public:
    WizardPageUptodate();
    ~WizardPageUptodate() override;

    bool initializePage() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void setTexts();

    Ui::WizardPageUptodate* m_ui;
};
