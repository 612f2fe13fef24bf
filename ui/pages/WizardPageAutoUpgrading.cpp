/*
 * Runs the unattended upgrade loop. On entry it follows the manager's attach, detach, progress and
 * finish signals and starts a timer that waits for a reader. The first suitable attach stops the
 * timer and starts an upgrade; each finish that is not a notice posts a status report on an upload
 * thread, and a successful report with a chained step starts that step at once. A lost reader is
 * awaited for up to kReattachWaits seconds before its report is posted. The application exits once
 * the last report is in, or when no reader came and the give-up delay ran out.
 */
#include "WizardPageAutoUpgrading.h"

#include "ManagerStatusSource.h"
#include "Wizard.h"
#include "ui/AppContext.h"
#include "base/QsLog.h"
#include "base/TimeScale.h"
#include "reporting/UploadLoggingInfo.h"
#include "ui_WizardPageAutoUpgrading.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/FwUpdateMgr.h"
#include "upgrade/UpgradeStates.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

using namespace wizardflow;

namespace {
// Unscaled times: startTimer passes them through ryn::scaledMs. kGiveUpMs is how long the warning
// box stays before the process exits.
const int kWaitForReaderMs = 30000;
const int kGiveUpMs = 2000;
// One-second waits for a lost reader to return, six seconds in all.
const int kReattachWaits = 6;
// Compared with the status that upgradeFinished and the upload callback carry;
// statusUploadFinished treats every other value as failure.
const int kResultSuccess = 1;
const int kResultReaderLost = 3;
const int kResultStepNotice = 8;
} // namespace

WizardPageAutoUpgrading::WizardPageAutoUpgrading() : m_ui(new Ui::WizardPageAutoUpgrading)
{
    m_ui->setupUi(this);
}

WizardPageAutoUpgrading::~WizardPageAutoUpgrading() { delete m_ui; }

void WizardPageAutoUpgrading::setUpgradeButtonLayout()
{
    m_wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch});
    m_wizard->setButtonTexts();
}

bool WizardPageAutoUpgrading::initializePage()
{
    m_wizard = qobject_cast<Wizard*>(wizard());
    m_ui->upgradeLabel->setText(tr("Looking for a device to upgrade"));
    m_manager = FwUpdateMgr::instance();
    // Unique: a page initialised again must not act twice on one signal.
    connect(m_manager, &FwUpdateMgr::deviceAttached, this, &WizardPageAutoUpgrading::deviceAttached, Qt::UniqueConnection);
    connect(m_manager, &FwUpdateMgr::deviceDetached, this, &WizardPageAutoUpgrading::deviceDetached, Qt::UniqueConnection);
    connect(m_manager, &FwUpdateMgr::deviceProgress, this, &WizardPageAutoUpgrading::deviceProgress, Qt::UniqueConnection);
    connect(m_manager, &FwUpdateMgr::upgradeFinished, this, &WizardPageAutoUpgrading::upgradeFinished, Qt::UniqueConnection);
    m_ui->upgradeProgressBar->setRange(0, 100);
    m_ui->upgradeProgressBar->setValue(0);
    // The cycle bar counts completed upgrades against the manager's upgrade limit.
    m_ui->testCycleProgressBar->setRange(0, m_manager->getUpgradeLimit());
    m_ui->testCycleProgressBar->setValue(0);
    showTestCycle();
    setUpgradeButtonLayout();
    // If no suitable reader attaches before this runs out, reconnectTimeout gives up.
    startTimer(kWaitForReaderMs);
    return false;
}

void WizardPageAutoUpgrading::startTimer(int mSeconds)
{
    QLOG_DEBUG() << "Starting timer";
    // One waiting timer at a time; later, as this may run from that timer's own timeout.
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        m_reconnectTimer->deleteLater();
    }
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &WizardPageAutoUpgrading::reconnectTimeout);
    m_reconnectTimer->start(ryn::scaledMs(mSeconds));
}

void WizardPageAutoUpgrading::stopTimer()
{
    QLOG_DEBUG() << "Stopping timer";
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        m_reconnectTimer->deleteLater();
        // Cleared so that a later startTimer or stopTimer leaves alone the timer already queued
        // for deletion.
        m_reconnectTimer = nullptr;
    }
}

void WizardPageAutoUpgrading::reconnectTimeout()
{
    // Second expiry: the give-up delay after the warning has run out.
    if (m_gaveUp) {
        QLOG_DEBUG() << "Dialog done, exit";
        QCoreApplication::exit(1);
        return;
    }
    QLOG_DEBUG() << "Timer expired, failed to find a reader";
    m_gaveUp = true;
    // Started before the modal box, whose own event loop lets the give-up timer fire and end the
    // application even while the box stays open.
    startTimer(kGiveUpMs);
    QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), tr("Can not find a reader"),
                          QMessageBox::Ok);
}

void WizardPageAutoUpgrading::deviceAttached(int deviceId)
{
    QLOG_DEBUG() << "Device attached" << deviceId;
    // Attaches while the manager is not idle are ignored, so a running attempt is never restarted
    // from here.
    if (m_manager->getState() != UP_STATE_IDLE) {
        QLOG_DEBUG() << "Upgrade in progress, ignore the attach";
        return;
    }
    if (m_manager->getDeviceIds().size() != 1) {
        QLOG_ERROR() << "Too many devices attached";
        return;
    }
    // An up-to-date or non-upgradable reader returns early and leaves the timer running, so the
    // page keeps waiting and may still give up.
    const FwUpdateMgr::DeviceInfoPtr chosen = m_manager->setTargetDeviceInfo();
    if (chosen && chosen->upToDate) {
        QLOG_INFO() << "Device is up to date";
        return;
    }
    if (chosen && !chosen->upgradable) {
        QLOG_INFO() << "Device is not upgradable";
        return;
    }
    // The target is read again from the manager, since the chosen info may be null.
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice();
    if (!target) {
        QLOG_DEBUG() << "No device info, ignore attach";
        return;
    }
    stopTimer();
    setUpgradeButtonLayout();
    m_ui->upgradeLabel->setText(tr("Upgrading to %1").arg(target->destination));
    updateTargetDeviceFirmware();
}

void WizardPageAutoUpgrading::deviceDetached(int) {}

void WizardPageAutoUpgrading::targetLabel()
{
    if (const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice())
        m_ui->upgradeLabel->setText(tr("Upgrading to %1").arg(target->destination));
}

void WizardPageAutoUpgrading::showTestCycle()
{
    const int done = m_manager->getUpgradeCount();
    m_ui->testCycleProgressBar->setValue(done);
    m_ui->testCycleLabel->setText(tr("Performing Test Cycle %1 of %2")
                                      .arg(QString::number(done + 1),
                                           QString::number(m_ui->testCycleProgressBar->maximum())));
}

void WizardPageAutoUpgrading::updateTargetDeviceFirmware()
{
    showTestCycle();
    m_ui->upgradeProgressBar->setRange(0, 100);
    m_ui->upgradeProgressBar->setValue(0);
    // A refused start goes straight to the failure page without a status report.
    if (!m_manager->updateTargetDeviceFirmware(false)) {
        showFailure();
        return;
    }
    // What the manager started decides whether another step follows.
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice();
    if (!target) {
        QLOG_DEBUG() << "No device info, ignore update request";
        m_moreSteps = false;
        return;
    }
    // chained marks that another step follows; statusUploadFinished runs it after a successful
    // report.
    m_moreSteps = target->chained;
    targetLabel();
    // Set only once the start succeeded, so Escape and close are refused while the reader is
    // written.
    m_wizard->setUpgradeRunning(true);
}

void WizardPageAutoUpgrading::showFailure()
{
    m_moreSteps = false;
    m_wizard->setUpgradeRunning(false);
    m_wizard->setUpgradeStatus(Failed);
    m_wizard->restoreDefaultButtons();
    // Failed makes nextStep choose the Failure page whatever the current page is.
    m_wizard->next(); // status 3 leads to the failure page
}

void WizardPageAutoUpgrading::deviceProgress(int progress, int)
{
    if (m_manager->getAdvisoryLockHeld())
        QLOG_INFO() << "Updating progress to" << progress;
    m_ui->upgradeProgressBar->setValue(progress);
}

void WizardPageAutoUpgrading::upgradeFinished(int status)
{
    // Drops a finish that arrives before the page was ever entered.
    if (!m_wizard)
        return;
    QLOG_DEBUG() << "- status:" << status;
    if (status == kResultStepNotice) {
        // The reader already runs the new firmware and its configuration follows:
        // a notice, not an outcome. The final result comes later.
        targetLabel();
        return;
    }
    // Cleared for every real outcome; a retry after a lost reader sets it again in
    // updateTargetDeviceFirmware.
    m_wizard->setUpgradeRunning(false);
    if (status == kResultReaderLost) {
        m_manager->startHid();
        QLOG_DEBUG() << "Waiting for reader to reconnect";
        AppContext* app = AppContext::instance();
        // Polls once a second for up to kReattachWaits seconds. When exactly one reader is back,
        // the same step is retried with no report; otherwise the lost result is posted like any
        // other.
        for (int i = 0; i < kReattachWaits && app; ++i) {
            app->waitSeconds(1);
            if (AppContext::stopping())
                return; // the program ends: no retry, no report to post
            if (m_manager->getDeviceIds().size() == 1) {
                QLOG_DEBUG() << "Device reattached, retry upgrade";
                updateTargetDeviceFirmware();
                return;
            }
        }
    }
    startStatusUpload(status);
}

void WizardPageAutoUpgrading::startStatusUpload(int status)
{
    m_ui->upgradeProgressBar->setRange(0, 0); // busy while the report is posted
    // Each upload is numbered, and the callback acts only while its number is still current, then
    // bumps it. A stale or repeated callback is dropped: after attempts 2 and 3 start, the
    // callback of 2 sees 2 != 3 and returns.
    const int attempt = ++m_uploadAttempt;
    QPointer<WizardPageAutoUpgrading> self(this);
    m_uploadThread = UploadLoggingInfo::start(status, managerStatusSource(m_manager), this,
                                              [self, attempt](bool success, int fwStatus) {
                                                  if (!self || attempt != self->m_uploadAttempt)
                                                      return;
                                                  ++self->m_uploadAttempt;
                                                  self->slotUploadCompleted(success, fwStatus);
                                              });
}

void WizardPageAutoUpgrading::slotUploadCompleted(bool uploadSuccess, int fwStatus)
{
    if (uploadSuccess)
        QLOG_DEBUG() << "Upload worked";
    else
        QLOG_ERROR() << "Upload failed";
    statusUploadFinished(fwStatus);
}

void WizardPageAutoUpgrading::statusUploadFinished(int status)
{
    QLOG_DEBUG() << "UpgradeFinished - status:" << status;
    // A successful step with another to come starts that step at once; only the last step's result
    // sets the final status.
    if (status == kResultSuccess && m_moreSteps) {
        updateTargetDeviceFirmware();
        return;
    }
    const bool success = status == kResultSuccess;
    m_wizard->setUpgradeStatus(success ? Succeeded : Failed);
    if (success)
        QLOG_INFO() << "- Upgrade success.";
    else
        QLOG_INFO() << "UgradeFinished - Upgrade failure.";
    m_wizard->restoreDefaultButtons();
    if (success)
        QLOG_INFO() << "Exit success";
    else
        QLOG_ERROR() << "Exit failure";
    // The exit code is 1 for either outcome; the outcome reaches only the log and the posted
    // report.
    QCoreApplication::exit(1);
}
