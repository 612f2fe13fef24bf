/*
 * Runs the upgrade page. initializePage connects to the manager's signals and asks it to start the
 * target; the answer decides whether the page waits or leaves at once. While it waits, progress,
 * detach and finish signals drive the page. A finish either asks about an active sensor, updates
 * step labels, or starts a status upload. The upload's callback maps the firmware status to the
 * wizard's upgrade status and either starts the next chained step or moves the wizard on.
 * m_uploadAttempt ties each upload callback to the visit and attempt that started it.
 */
#include "WizardPageUpgrading.h"

#include "ManagerStatusSource.h"
#include "Wizard.h"
#include "ui/AppContext.h"
#include "base/QsLog.h"
#include "reporting/UploadLoggingInfo.h"
#include "ui_WizardPageUpgrading.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/FwUpdateMgr.h"
#include "upgrade/LoadException.h"

#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

using namespace wizardflow;

namespace {
// Results of the manager's upgradeFinished.
enum Result { ResultFailure = 0, ResultSuccess = 1, ResultActiveSensor = 4, ResultBadCountry = 6,
              ResultNothingToDo = 7, ResultStepNotice = 8, ResultNoMatrixRow = 9 };
// Software cause codes: one is passed as an override to the status source, and the others are
// compared with the manager's getSwCause.
const int kSwNoTargetDevice = 4;
const int kSwInvalidMarket = 10;
const int kSwInvalidLanguage = 11;

QString versionOf(const DeviceUpgradeInfo& target)
{
    // A target that is already up to date shows its current version; any other target shows the
    // version it is going to.
    return QStringLiteral("v") + (target.upToDate ? target.version : target.destination);
}
} // namespace

WizardPageUpgrading::WizardPageUpgrading() : m_ui(new Ui::WizardPageUpgrading)
{
    m_ui->setupUi(this);
    m_ui->upgradeProgressBar->setRange(0, 100);
    m_ui->upgradeProgressBar->setValue(0);
    m_ui->upgradeProgressBar->setStyleSheet(
        QStringLiteral("QProgressBar {border: 1px solid grey;background-color: lightGrey;}"
                       "QProgressBar::chunk {background-color: blue;width: 1px;}"));
    // The step label stays hidden until a chained upgrade gives it a count.
    m_ui->stepLabel->hide();
}

WizardPageUpgrading::~WizardPageUpgrading()
{
    // The sensor box is non-null only while its question is open, so this frees one that is still
    // showing.
    delete m_sensorBox;
    delete m_ui;
}

void WizardPageUpgrading::connectManager()
{
    // Unique: a page initialised again must not act twice on one signal.
    connect(m_manager, &FwUpdateMgr::deviceProgress, this, &WizardPageUpgrading::deviceProgress, Qt::UniqueConnection);
    connect(m_manager, &FwUpdateMgr::upgradeFinished, this, &WizardPageUpgrading::upgradeFinished, Qt::UniqueConnection);
    connect(m_manager, &FwUpdateMgr::deviceDetached, this, &WizardPageUpgrading::deviceDetached, Qt::UniqueConnection);
}

void WizardPageUpgrading::disconnectManager()
{
    disconnect(m_manager, &FwUpdateMgr::deviceProgress, this, &WizardPageUpgrading::deviceProgress);
    disconnect(m_manager, &FwUpdateMgr::upgradeFinished, this, &WizardPageUpgrading::upgradeFinished);
    disconnect(m_manager, &FwUpdateMgr::deviceDetached, this, &WizardPageUpgrading::deviceDetached);
}

void WizardPageUpgrading::setUpgradeButtonLayout()
{
    // Only Help is offered while the upgrade runs, so the user cannot move the wizard on.
    m_wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch});
    m_wizard->setButtonTexts();
}

bool WizardPageUpgrading::initializePage()
{
    m_wizard = qobject_cast<Wizard*>(wizard());
    m_force = false;
    m_manager = FwUpdateMgr::instance();
    // Bumping the attempt makes any upload callback from an earlier visit fail its attempt check.
    ++m_uploadAttempt; // reports of an earlier visit no longer move the page
    m_wizard->setLostReport(std::nullopt);
    connectManager();
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice();
    if (!target) {
        QLOG_ERROR() << "No target device when attempting upgrade";
        // With no target at all, nothing starts and the page leaves with Failed.
        m_wizard->setUpgradeStatus(Failed);
    } else {
        m_step = 1;
        m_chainSteps = 0;
        QLOG_INFO() << "- Device Id:" << target->deviceId;
        // A target that is neither upgradable nor up to date is Incompatible without any start
        // being tried.
        if (!target->upgradable && !target->upToDate) {
            m_chained = false;
            QLOG_INFO() << "WizardPageUpgrading::initializePage - Upgrade incompatible.";
            m_wizard->setUpgradeStatus(Incompatible);
        } else {
            setUpgradeButtonLayout();
            // The manager accepted: the page stays, with connections in place, until
            // upgradeFinished arrives.
            if (updateTargetDeviceFirmware())
                return false;
            if (m_manager->getDeviceIds().isEmpty()) {
                // The reader left after the Ready page chose it: nothing started and
                // nothing is reported; the flow goes back to the Connect page, which
                // asks for the reader.
                QLOG_INFO() << "WizardPageUpgrading::initializePage - reader left before the upgrade started.";
                m_wizard->setUpgradeStatus(Normal);
            } else {
                // Any other refused start goes to the failure page, where the user may try again.
                m_wizard->setUpgradeStatus(Failed);
            }
        }
    }
    // Every path that reaches here started nothing, so the connections and the default button row
    // are restored before leaving.
    disconnectManager();
    m_wizard->restoreDefaultButtons();
    return true;
}

void WizardPageUpgrading::showStep(int step, int steps)
{
    m_ui->stepLabel->setText(QCoreApplication::translate("Wizard", "STR_UpgradingPageCount")
                                 .arg(QString::number(step), QString::number(steps)));
    m_ui->stepLabel->show();
}

void WizardPageUpgrading::showVersion(const QString& version)
{
    m_ui->versionLabel->setText(tr("STR_UpgradePage_UpgradingTo").arg(version));
}

bool WizardPageUpgrading::updateTargetDeviceFirmware()
{
    // The bar restarts at 0 for each step of a chain.
    m_ui->upgradeProgressBar->setValue(0);
    if (const FwUpdateMgr::DeviceInfoPtr before = m_manager->getTargetDevice())
        showVersion(versionOf(*before));
    QLOG_DEBUG() << "Start actual firmware upgrade";
    if (!m_manager->updateTargetDeviceFirmware(m_force)) {
        m_chained = false;
        return false;
    }
    // The manager chooses the target afresh when it starts: what it started
    // decides whether more steps follow.
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice();
    // The manager accepted but reports no target: this still counts as started, but no further
    // chained step will be tried.
    if (!target) {
        QLOG_ERROR() << "No target device to force upgrade";
        m_chained = false;
        return true;
    }
    if (m_step == 1)
        m_chainSteps = target->chained ? target->steps : 0;
    m_chained = target->chained;
    if (m_chained)
        QLOG_DEBUG() << "Has further upgrades";
    if (m_chainSteps > 0) {
        showStep(m_step, m_chainSteps);
        ++m_step;
    } else {
        m_ui->stepLabel->hide();
    }
    showVersion(versionOf(*target));
    m_wizard->setUpgradeRunning(true);
    return true;
}

void WizardPageUpgrading::deviceProgress(int progress, int)
{
    if (m_manager->getAdvisoryLockHeld())
        QLOG_INFO() << "Updating progress to" << progress;
    m_ui->upgradeProgressBar->setValue(progress);
}

void WizardPageUpgrading::deviceDetached(int)
{
    // The box is rejected only when no reader is left, so exec returns instead of waiting on a
    // reader that is gone. askAboutSensor then finds the empty reader list.
    if (m_manager->getDeviceIds().isEmpty() && m_sensorBox)
        m_sensorBox->reject();
}

void WizardPageUpgrading::upgradeFinished(int result)
{
    if (!m_wizard)
        return;
    QLOG_INFO() << " - status:" << result;
    // A step notice means the upgrade goes on: the running flag and the manager's finish flag are
    // left as they are.
    if (result != ResultStepNotice) {
        m_wizard->setUpgradeRunning(false);
        m_manager->clearFinishFlag();
    }
    switch (result) {
    case ResultActiveSensor: askAboutSensor(); return;
    case ResultStepNotice: {
        const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice();
        if (!target)
            return;
        if (m_chainSteps > 0)
            showStep(m_step - 1, m_chainSteps);
        else
            m_ui->stepLabel->hide();
        showVersion(QStringLiteral("v") + target->destination);
        return;
    }
    case ResultNothingToDo:
        QLOG_INFO() << "WizardPageUpgrading::initializePage - device is up to date.";
        m_wizard->setUpgradeStatus(UpToDate);
        // The page does not move here; the upload's completion does that through
        // statusUploadFinished.
        startStatusUpload(ResultBadCountry);
        return;
    case ResultNoMatrixRow:
        QLOG_INFO() << "WizardPageUpgrading::initializePage - Upgrade incompatible (corrupt).";
        m_wizard->setUpgradeStatus(Failed);
        startStatusUpload(ResultNoMatrixRow);
        return;
    // Every other result is passed on unchanged as the upload's outcome.
    default: startStatusUpload(result); return;
    }
}

void WizardPageUpgrading::askAboutSensor()
{
    QLOG_DEBUG() << "Present dialog";
    // The box is parented to the page. exec runs a nested event loop, so queued manager signals,
    // deviceDetached among them, still arrive while the question is open.
    m_sensorBox = new QMessageBox(this);
    m_sensorBox->setWindowFlags(Qt::Dialog);
    m_sensorBox->setIcon(QMessageBox::Critical);
    m_sensorBox->setWindowTitle(QString());
    m_sensorBox->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    m_sensorBox->setText(QStringLiteral("<font color=\"red\"><b>") + tr("STR_UpgradingPageSensorImportant")
                         + QStringLiteral("<br/>") + tr("STR_UpgradingPageSensorWarning") + QStringLiteral("<br/><br/>")
                         + tr("STR_UpgradingPageSensorSure") + QStringLiteral("</b></font>"));
    m_sensorBox->setWindowIcon(QIcon(QStringLiteral(":/images/archive_exe.ico")));
    m_sensorBox->button(QMessageBox::No)->setText(tr("STR_UpgradingPageSensorSureNo"));
    m_sensorBox->button(QMessageBox::Yes)->setText(tr("STR_UpgradingPageSensorSureYes"));
    m_sensorBox->setDefaultButton(QMessageBox::No);
    const int answer = m_sensorBox->exec();
    m_sensorBox->hide();
    // The box is freed and the pointer cleared before anything else runs, so deviceDetached and
    // the destructor never reach a deleted box.
    delete m_sensorBox;
    m_sensorBox = nullptr;
    // While the application is stopping, neither answer is acted on.
    if (AppContext::stopping()) {
        QLOG_INFO() << "Stopping, the question stays unanswered";
        return;
    }

    if (answer == QMessageBox::No) {
        QLOG_DEBUG() << "Return to restart";
        // No sends the wizard back to its start without posting a report.
        m_wizard->setUpgradeStatus(BackToWelcome);
        disconnectManager();
        m_wizard->next();
        return;
    }
    QLOG_DEBUG() << "Upgrade anyway";
    // Checked after the answer, because a reader can leave while exec waits.
    if (m_manager->getDeviceIds().isEmpty()) {
        // The reader left while the box was open.
        startStatusUpload(ResultActiveSensor, kSwNoTargetDevice);
        return;
    }
    setUpgradeButtonLayout();
    // The forced start asks the manager to ignore the active sensor.
    m_force = true;
    QLOG_DEBUG() << "Upgrade but force ignore active sensor";
    if (m_chainSteps > 0)
        --m_step; // the same step again
    // A refused forced start leaves with Failed at once, and no status report is posted.
    if (!updateTargetDeviceFirmware()) {
        m_wizard->setUpgradeStatus(Failed);
        m_wizard->restoreDefaultButtons();
        disconnectManager();
        m_wizard->next();
    }
}

void WizardPageUpgrading::startStatusUpload(int outcome, std::optional<int> swCauseOverride)
{
    // The callbacks keep this attempt number and a QPointer to the page. A destroyed page, or a
    // later visit or attempt, makes them do nothing.
    const int attempt = ++m_uploadAttempt;
    // A save failure from an earlier attempt must not be reported as this one's.
    m_notSaved.reset();
    QPointer<WizardPageUpgrading> self(this);
    m_uploadThread = UploadLoggingInfo::start(
        outcome, managerStatusSource(m_manager, swCauseOverride), this,
        [self, attempt](bool success, int fwStatus) {
            if (!self || attempt != self->m_uploadAttempt)
                return; // an earlier attempt's upload
            // Bumping the attempt on the first completion makes a second completion of the same
            // attempt fail the check.
            ++self->m_uploadAttempt;
            self->slotUploadCompleted(success, fwStatus);
        },
        [self, attempt](const QString& path, const QString& reason) {
            // A save failure counts only if it belongs to the attempt that is still current.
            if (self && attempt == self->m_uploadAttempt)
                self->m_notSaved = StatusPathFailure{path, reason};
        });
}

void WizardPageUpgrading::slotUploadCompleted(bool uploadSuccess, int fwStatus)
{
    if (uploadSuccess)
        QLOG_INFO() << "JSON Status report upload worked, fw status" << fwStatus;
    else
        QLOG_INFO() << "JSON Status Report upload failed";
    // Neither on disk nor posted: the user is the only one who can still tell
    // service staff. A report that was posted is not lost, saved or not.
    if (!uploadSuccess && m_notSaved)
        m_wizard->setLostReport(m_notSaved);
    // The firmware status from the upload, not the manager's result, chooses the next page.
    statusUploadFinished(fwStatus);
}

void WizardPageUpgrading::statusUploadFinished(int status)
{
    switch (status) {
    case ResultSuccess:
        // After a successful step of a chain, the next step starts on this page. A refused start
        // there means the chain has ended, and the result is Succeeded.
        if (m_chained) {
            try {
                if (updateTargetDeviceFirmware())
                    return; // the next step runs on this page
                QLOG_INFO() << "Hit the limit, can't upgrade any more";
            } catch (const LoadException& e) {
                QLOG_ERROR() << "- Exception:" << e.what();
                m_wizard->setUpgradeStatus(Failed);
                break;
            }
        }
        QLOG_INFO() << "- Upgrade success.";
        m_wizard->setUpgradeStatus(Succeeded);
        break;
    case BackToWelcome:
        QLOG_INFO() << "- return to welcome.";
        m_wizard->setUpgradeStatus(BackToWelcome);
        break;
    case ResultNoMatrixRow:
        QLOG_INFO() << "- Reader is corruption.";
        m_wizard->setUpgradeStatus(Failed);
        break;
    case ResultBadCountry:
        QLOG_INFO() << "- Reader is uptodate.";
        m_wizard->setUpgradeStatus(UpToDate);
        break;
    default: {
        const int cause = m_manager->getSwCause();
        // Only the invalid market and invalid language causes turn a failure into Incompatible;
        // any other cause is Failed.
        if (cause == kSwInvalidMarket || cause == kSwInvalidLanguage) {
            QLOG_INFO() << "- Upgrade incompatible.";
            m_wizard->setUpgradeStatus(Incompatible);
        } else {
            QLOG_INFO() << "- Upgrade failure.";
            m_wizard->setUpgradeStatus(Failed);
        }
        break;
    }
    }
    moveOn();
}

void WizardPageUpgrading::moveOn()
{
    // Clears the running flag, restores the default button row and drops the manager connections
    // before the wizard moves, so no later signal reaches a page that is no longer shown.
    m_wizard->setUpgradeRunning(false);
    m_wizard->restoreDefaultButtons();
    disconnectManager();
    m_wizard->next();
}

void WizardPageUpgrading::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    KIVWizardPage::changeEvent(event);
}
