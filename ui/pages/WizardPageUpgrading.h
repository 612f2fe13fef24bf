#pragma once

// Page 3: starts the upgrade of the target the Ready page chose, shows its
// progress and steps, asks about an active sensor, posts the status report of
// every finished attempt and then moves the wizard on (or starts the next step of
// a chained upgrade). GUI thread only; the manager's signals arrive queued.

#include "reporting/StatusPaths.h"
#include "ui/KIVWizardPage.h"

#include <QPointer>

#include <optional>

class FwUpdateMgr;
class QMessageBox;
class QThread;
class Wizard;
namespace Ui {
class WizardPageUpgrading;
}

class WizardPageUpgrading : public KIVWizardPage
{
    Q_OBJECT
public:
    WizardPageUpgrading();
    ~WizardPageUpgrading() override;

    bool initializePage() override;
    // Sets the labels and asks the manager to start the next upgrade; true when it
    // accepted.
    bool updateTargetDeviceFirmware();

public slots:
    void upgradeFinished(int result);
    void statusUploadFinished(int status);
    void slotUploadCompleted(bool uploadSuccess, int fwStatus);
    void deviceProgress(int progress, int status);
    void deviceDetached(int deviceId);

protected:
    void changeEvent(QEvent* event) override;

private:
    void setUpgradeButtonLayout();
    void connectManager();
    void disconnectManager();
    void showStep(int step, int steps);
    void showVersion(const QString& version);
    void askAboutSensor();
    // Posts the report of the attempt; the page moves on when that upload reports.
    void startStatusUpload(int outcome, std::optional<int> swCauseOverride = std::nullopt);
    void moveOn();

    Ui::WizardPageUpgrading* m_ui;
    QPointer<QThread> m_uploadThread;
    bool m_chained = false; // further steps follow the running one
    // Steps of the whole chain, counted from its first target (later targets know
    // only the steps left); 0 when the upgrade is no chain.
    int m_chainSteps = 0;
    QMessageBox* m_sensorBox = nullptr;
    int m_step = 1;
    bool m_force = false;
    // Each upload carries the attempt it belongs to; a report of an older attempt,
    // or a second report of one, is ignored.
    int m_uploadAttempt = 0;
    // The report of the running upload could not be saved.
    std::optional<StatusPathFailure> m_notSaved;
    Wizard* m_wizard = nullptr;
    FwUpdateMgr* m_manager = nullptr;
};
