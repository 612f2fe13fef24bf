#pragma once

// Page 7: the unattended test mode. Waits for one reader, upgrades it, posts the
// status report after every upgrade, runs chained steps at once, and ends the
// application when done or when no reader comes. GUI thread only; the manager's
// signals arrive queued.

#include "ui/KIVWizardPage.h"

#include <QPointer>

class FwUpdateMgr;
class QThread;
class QTimer;
class Wizard;
namespace Ui {
class WizardPageAutoUpgrading;
}

class WizardPageAutoUpgrading : public KIVWizardPage
{
    Q_OBJECT
public:
    WizardPageAutoUpgrading();
    ~WizardPageAutoUpgrading() override;

    bool initializePage() override;
    void updateTargetDeviceFirmware();

public slots:
    void deviceAttached(int deviceId);
    void deviceDetached(int deviceId);
    void upgradeFinished(int status);
    void deviceProgress(int progress, int status);
    // The reader-wait timer (m_reconnectTimer). These names hide QObject's
    // startTimer; the page uses no QObject timer events.
    void startTimer(int mSeconds);
    void stopTimer();
    void reconnectTimeout();
    void slotUploadCompleted(bool uploadSuccess, int fwStatus);

private:
    void setUpgradeButtonLayout();
    void startStatusUpload(int status);
    void statusUploadFinished(int status);
    void showFailure();
    void targetLabel();
    void showTestCycle();

    QTimer* m_reconnectTimer = nullptr;
    QPointer<QThread> m_uploadThread;
    Ui::WizardPageAutoUpgrading* m_ui;
    bool m_moreSteps = false;
    bool m_gaveUp = false;
    int m_uploadAttempt = 0;
    Wizard* m_wizard = nullptr;
    FwUpdateMgr* m_manager = nullptr;
};
