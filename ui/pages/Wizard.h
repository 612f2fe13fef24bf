#pragma once

// The application's wizard window: the frame with the eight pages, the page-flow
// policy (nextId), the upgrade status the pages set, the help button and the
// service dialog (button 7, or Ctrl+Shift+D). GUI thread only.

#include "WizardFlow.h"
#include "reporting/StatusPaths.h"
#include "ui/KIVWizard.h"

#include <optional>

class DebugDialog;
class FwUpdateMgr;

class Wizard : public KIVWizard
{
    Q_OBJECT
public:
    // Builds the pages and starts reader discovery; autoUpgrade makes the
    // automatic upgrade page the start page.
    Wizard(QWidget* parent, bool autoUpgrade);

    int upgradeStatus() const { return m_status; }
    void setUpgradeStatus(int status) { m_status = status; }

    // A status report of the attempt shown that was neither saved nor posted: where
    // it was to be saved and why it was not. Set by the upgrading page, shown by the
    // result pages, cleared when the next attempt starts.
    const std::optional<StatusPathFailure>& lostReport() const { return m_lostReport; }
    void setLostReport(std::optional<StatusPathFailure> lost) { m_lostReport = std::move(lost); }

    // The default button row [help, stretch, back, next, cancel, finish] with its texts.
    void restoreDefaultButtons();
    void setButtonTexts();

    // Set by the upgrading pages while the reader is being written: Escape and the
    // window's close are ignored meanwhile (as they are while the manager runs an
    // attempt).
    void setUpgradeRunning(bool running) { m_upgradeRunning = running; }
    bool upgradeRunning() const { return m_upgradeRunning; }

    // The welcome page took the machine-wide upgrade mutex; it keeps it to the end.
    bool holdsUpgradeMutex() const;

    int nextId() const override;
    // Close and Finish on the final pages are refused while an attempt runs.
    bool validateCurrentPage() override;

    // The link the help button opens: the troubleshooting link, resolved.
    static QString helpLink();

    // The service dialog; null until button 7 (or Ctrl+Shift+D) is first pressed.
    DebugDialog* serviceDialog() const { return m_serviceDialog; }

    // An upgrade the service dialog asks for runs on the upgrading page, as one the
    // user starts does, so the pages show it and its report is posted. It starts
    // only where the user could start one: with no attempt running, on the Welcome,
    // Connect or Ready page, with the upgrade lock held and exactly one reader attached.
    enum class ServiceStart { Started, UpgradeRunning, NotAtStart, NoUpgradeLock, NotOneReader, NotUpgradable, Refused };
    ServiceStart startServiceUpgrade();

public slots:
    void wizardButtonClickedSlot(KIVWizard::KIVWizardButton button);
    void languageHasLoaded();
    void reject() override;

protected:
    int backTargetId(int current) const override;
    void changeEvent(QEvent* event) override;

private:
    void addPages();
    wizardflow::TargetVerdict pickTarget() const;
    // An upgrade attempt runs: the manager's, or one a page has not yet seen end.
    bool attemptRunning() const;

    int m_status = wizardflow::Normal;
    bool m_upgradeRunning = false;
    std::optional<StatusPathFailure> m_lostReport;
    FwUpdateMgr* m_manager = nullptr;
    DebugDialog* m_serviceDialog = nullptr; // a Qt child, made once and kept
};
