#pragma once

// Page 1: asks the user to plug in one reader. While none is attached it says
// so when a reader was found that cannot be opened, does not answer, or that
// another program holds (until it is served or leaves).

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

    bool initializePage() override;
    bool validatePage() override;

protected slots:
    void deviceAttached(int deviceId) override;
    void deviceDetached(int deviceId) override;
    void updateReaderHint();

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui::WizardPageConnect* m_ui;
};
