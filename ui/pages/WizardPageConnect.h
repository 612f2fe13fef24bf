#pragma once

// Page 1: asks the user to plug in one reader.

#include "ReaderPage.h"

namespace Ui {
class WizardPageConnect;
}

class WizardPageConnect : public ReaderPage
{
    Q_OBJECT
public:
    WizardPageConnect();
    ~WizardPageConnect() override;

    bool validatePage() override;

protected slots:
    void deviceDetached(int deviceId) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui::WizardPageConnect* m_ui;
};
