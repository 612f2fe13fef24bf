/*
 * Builds the wizard frame and its eight pages, starts reader discovery, and decides the next page
 * by passing the current page, status and reader count to wizardflow::nextStep. Each nextId call
 * overwrites the status the pages set with the status of the returned step, and a step asking to
 * exit ends the process there. Escape, close, and Close or Finish on the final pages are refused
 * while an attempt runs, whether the page flag or the manager reports it. Help opens the resolved
 * troubleshooting link; button 7 or Ctrl+Shift+D opens one modeless service dialog.
 */
#include "Wizard.h"

#include "DebugDialog.h"
#include "WizardPageAutoUpgrading.h"
#include "WizardPageConnect.h"
#include "WizardPageFailure.h"
#include "WizardPageReady.h"
#include "WizardPageSuccess.h"
#include "WizardPageUpgrading.h"
#include "WizardPageUptodate.h"
#include "WizardPageWelcome.h"
#include "ui/AppContext.h"
#include "base/QsLog.h"
#include "ui/HelpLinks.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/FwUpdateMgr.h"

#include <QDesktopServices>
#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QGuiApplication>
#include "resources/RynResources.h"

#include <QPixmap>
#include <QTranslator>
#include <QUrl>

#include <cstdlib>

using namespace wizardflow;

// Outside any namespace: Q_INIT_RESOURCE declares the resource's init function.
static void initPageResources()
{
    Q_INIT_RESOURCE(pages);
    rynInitResources(); // the translations
}

namespace {

// The English texts, searched after every language the user picks, so that a
// translation without a text shows English rather than its key.
void installEnglishFallback()
{
    // Static, so the fallback is loaded and installed once per process however many wizards are
    // made; its qApp parent keeps it for the application's life.
    static QTranslator* fallback = nullptr;
    if (fallback)
        return;
    fallback = new QTranslator(qApp);
    // Installed first: translators installed later by the language choice are searched before it.
    if (fallback->load(QStringLiteral(":/ryn_en_GB.qm")))
        QCoreApplication::installTranslator(fallback);
    else
        QLOG_ERROR() << "Unable to load the English texts";
}

} // namespace

Wizard::Wizard(QWidget* parent, bool autoUpgrade) : KIVWizard(parent, Qt::FramelessWindowHint)
{
    initPageResources();
    installEnglishFallback();
    setMoveEnabled(true);
    if (AppContext* app = AppContext::instance())
        connect(app, &AppContext::languagesLoaded, this, &Wizard::languageHasLoaded);
    connect(this, &KIVWizard::wizardButtonClicked, this, &Wizard::wizardButtonClickedSlot);
    // Service staff reach the service dialog with Ctrl+Shift+D: a press of button 7,
    // which stands in no page's button row.
    auto* serviceKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this);
    // Treated as a press of CustomButton1, the button wizardButtonClickedSlot answers with the
    // service dialog.
    connect(serviceKey, &QShortcut::activated, this, [this] { buttonClickedSlot(CustomButton1); });
    addPages();
    QLOG_DEBUG() << "Welcome" << Welcome << ", ready" << Ready << ", connect" << Connect << ", upgrade" << Upgrading
                 << ", success" << Success << ", failure" << Failure;
    m_manager = FwUpdateMgr::instance();
    m_manager->startHid();
    if (autoUpgrade)
        setStartId(AutoUpgrading);
}

void Wizard::addPages()
{
    // The order fixes the page ids of WizardFlow.h.
    addPage(new WizardPageWelcome);
    addPage(new WizardPageConnect);
    addPage(new WizardPageReady);
    addPage(new WizardPageUpgrading);
    addPage(new WizardPageSuccess);
    addPage(new WizardPageFailure);
    addPage(new WizardPageUptodate);
    const int last = addPage(new WizardPageAutoUpgrading);
    // The eight pages must get ids 0 to 7; the assert checks that the last one matches
    // AutoUpgrading.
    Q_ASSERT(last == AutoUpgrading);
    Q_UNUSED(last)
}

void Wizard::restoreDefaultButtons()
{
    setButtonLayout({HelpButton, Stretch, BackButton, NextButton, CancelButton, FinishButton});
    setButtonTexts();
}

void Wizard::setButtonTexts()
{
    setButtonText(HelpButton, tr("STR_WizardHelpButton"));
    setButtonText(NextButton, tr("STR_WizardNextButton"));
    setButtonText(BackButton, tr("STR_WizardBackButton"));
    setButtonText(CancelButton, tr("STR_WizardCancelButton"));
    setButtonText(CloseButton, QCoreApplication::translate("WarningDialog", "STR_Close"));
    setButtonText(FinishButton, tr("STR_WizardFinishButton"));
}

TargetVerdict Wizard::pickTarget() const
{
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->setTargetDeviceInfo();
    // A null target means none could be chosen, which nextStep treats as Gone and answers with the
    // Connect page.
    if (!target)
        return TargetVerdict::Gone;
    // A reader that is already up to date still counts as Upgradable, so nextStep sends it to the
    // Upgrading page too.
    if (target->upgradable || target->upToDate)
        return TargetVerdict::Upgradable;
    QLOG_DEBUG() << "Can't upgrade upgradable?" << target->upgradable << ", up to date?" << target->upToDate
                 << ", in progress?" << false;
    return TargetVerdict::Incompatible;
}

int Wizard::nextId() const
{
    const int current = currentId();
    const int readers = m_manager ? m_manager->getDeviceIds().size() : 0;
    if (current == Upgrading)
        QLOG_DEBUG() << "Current upgrade status" << m_status;
    // pickTarget is passed as a callback so the target is chosen only on Ready with exactly one
    // reader, not on every nextId call.
    const Step step = nextStep(m_status, current, readers, [this] { return pickTarget(); });
    // The step may change the status (Ready with an incompatible reader sets Incompatible), so
    // const nextId writes it through a const_cast.
    const_cast<Wizard*>(this)->m_status = step.status;
    if (step.exitProcess) {
        QLOG_DEBUG() << "Finished";
        // Ends the process at once with code 0; nextStep asks for this only from the AutoUpgrading
        // page.
        std::exit(0);
    }
    if (step.unknownPage)
        QLOG_ERROR() << "====== Unknown page id encountered:" << current;
    return step.next;
}

bool Wizard::validateCurrentPage()
{
    const KIVWizardPage* current = currentPage();
    // Only final pages are guarded; Next on earlier pages is not blocked by a running attempt.
    if (current && current->isFinalPage() && attemptRunning()) {
        QLOG_WARN() << "Close ignored: the reader is being updated";
        return false;
    }
    return KIVWizard::validateCurrentPage();
}

bool Wizard::attemptRunning() const
{
    // The page flag covers an attempt whose end the page has not handled yet, even when the
    // manager no longer reports one.
    return m_upgradeRunning || (m_manager && m_manager->isUpgradeInProgress());
}

bool Wizard::holdsUpgradeMutex() const
{
    // The mutex is held by the Welcome page object, so the wizard asks that page rather than
    // keeping its own flag.
    const auto* welcome = qobject_cast<const WizardPageWelcome*>(page(Welcome));
    return welcome && welcome->lockHeld();
}

Wizard::ServiceStart Wizard::startServiceUpgrade()
{
    if (m_manager->isUpgradeInProgress())
        return ServiceStart::UpgradeRunning;
    const int current = currentId();
    // The checks run in this order and the first failing one is returned: on the Success page with
    // two readers the answer is NotAtStart, not NotOneReader.
    if (current != Welcome && current != Connect && current != Ready)
        return ServiceStart::NotAtStart;
    if (!holdsUpgradeMutex())
        return ServiceStart::NoUpgradeLock;
    if (m_manager->getDeviceIds().size() != 1)
        return ServiceStart::NotOneReader;
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->setTargetDeviceInfo();
    if (!target || !target->upgradable)
        return ServiceStart::NotUpgradable;
    QLOG_INFO() << "The service dialog starts the upgrade of reader" << target->deviceId;
    // Reset so that nextStep does not route by an earlier outcome such as Failed.
    m_status = Normal;
    goToPage(Upgrading); // the page starts the upgrade, or moves on to the failure page
    // Read right after goToPage: when the page did not start an attempt, none is in progress and
    // the answer is Refused.
    return m_manager->isUpgradeInProgress() ? ServiceStart::Started : ServiceStart::Refused;
}

int Wizard::backTargetId(int current) const
{
    // From Ready or Connect, Back goes to Welcome; from any other page it goes to the id one
    // lower, e.g. Failure (5) to Success (4).
    if (current == Ready || current == Connect)
        return Welcome;
    return current - 1;
}

QString Wizard::helpLink()
{
    const AppContext* app = AppContext::instance();
    return resolveResourcePath(app ? app->troubleshootingLink() : troubleshootingLink());
}

void Wizard::wizardButtonClickedSlot(KIVWizard::KIVWizardButton button)
{
    if (button == HelpButton) {
        QDesktopServices::openUrl(QUrl(helpLink()));
    } else if (button == CustomButton1) {
        QLOG_DEBUG() << "Service dialog requested";
        // Made on first request and reused; as the wizard's child it is deleted with the wizard.
        if (!m_serviceDialog)
            m_serviceDialog = new DebugDialog(this);
        m_serviceDialog->show(); // modeless
        m_serviceDialog->raise();
        m_serviceDialog->activateWindow();
    }
}

void Wizard::languageHasLoaded()
{
    setBanner(QPixmap(QStringLiteral(":/images/win_productbanner.png")), QGuiApplication::applicationDisplayName());
}

void Wizard::reject()
{
    if (attemptRunning()) {
        QLOG_WARN() << "Close ignored: the reader is being updated";
        return;
    }
    KIVWizard::reject();
}

void Wizard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        setButtonTexts();
    KIVWizard::changeEvent(event);
}
