#pragma once

// What the Success, Failure and Up-to-date pages share: each ends an attempt, so it
// is final, releases the advisory lock on entry (other programs may take newly
// attached readers again), says so when the attempt's status report was lost, and
// sets its texts again when the language changes. GUI thread only.

#include "ui/KIVWizardPage.h"

class QLabel;
class Wizard;

class ResultPage : public KIVWizardPage
{
    Q_OBJECT
public:
    // In order: the page's button row, its texts, the frame's button texts, then the
    // advisory lock goes. Never moves on at once.
    bool initializePage() override;

    // The page's texts; on entry and after every language change.
    virtual void setUIStrings() = 0;

protected:
    // closeButton: the frame shows Close rather than Finish.
    explicit ResultPage(bool closeButton);

    // The page's own button row; by default the row the previous page left.
    virtual void setButtonRow() {}
    // The form's own retranslateUi.
    virtual void retranslateForm() = 0;
    // The form's label for a lost status report.
    virtual QLabel* reportLostLabel() const = 0;

    void changeEvent(QEvent* event) override;

private:
    void showLostReport();

protected:
    Wizard* m_wizard = nullptr;
};
