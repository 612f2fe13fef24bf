/*
 * Runs the welcome page. It picks the display language from the configured language list and the
 * system locale. It takes the upgrade mutex and keeps Next disabled until the mutex is held. It
 * shows why Next is unavailable. Before leaving it checks the reader count and mains power. The
 * mutex is tried once on first entry. A timer then runs: its first tick sets Next from the result,
 * and later ticks retry until the mutex is held. After that the timer deletes itself and emits
 * completeChanged. acquireAdvisoryLock runs on every entry.
 */
#include "WizardPageWelcome.h"

#include "WarningDialog.h"
#include "Wizard.h"
#include "ui/AppContext.h"
#include "base/ConfigFile.h"
#include "base/QsLog.h"
#include "base/SystemUtils.h"
#include "deviceaccess/AdvisoryLock.h"
#include "ui/HelpLinks.h"
#include "base/TimeScale.h"
#include "ui_WizardPageWelcome.h"
#include "upgrade/FwUpdateMgr.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {
// Delays for the lock timer, scaled through ryn::scaledMs: one for the first tick and one for each
// retry after it.
const int kFirstTickMs = 100;
const int kRetryMs = 1400;

// A locale and its two links, which go together to loadLanguageTranslator.
struct LanguageChoice {
    QString locale;
    QString troubleshooting;
    QString memo;
};

// The first language entry whose locale contains `locale`, with its links.
bool findLanguage(const QString& locale, LanguageChoice* choice, int* position)
{
    // Position counts entries in the config's language list. Callers use it as a combo box index,
    // which works because the combo box is filled in the same order.
    int index = 0;
    for (const LanguageRecord& record : ConfigFile::instance()->languages()) {
        // This is a substring match, so the first record whose locale contains the searched text
        // wins. Example: searching en_GB finds the first record whose locale includes en_GB.
        if (record.locale.contains(locale)) {
            *choice = {record.locale, record.troubleshootingLink, record.upgradeMemoLink};
            if (position)
                *position = index;
            return true;
        }
        ++index;
    }
    return false;
}

QPixmap redBullet()
{
    // A 6 by 6 white pixmap with an antialiased red circle, used as the bullet before the first
    // warning line.
    QPixmap dot(6, 6);
    dot.fill(Qt::white);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::red);
    painter.drawEllipse(0, 0, 6, 6);
    return dot;
}

void loadLanguage(const LanguageChoice& choice)
{
    // Without an AppContext no translator is loaded, and the current language stays.
    if (AppContext* app = AppContext::instance())
        app->loadLanguageTranslator(choice.locale, choice.troubleshooting, choice.memo);
}
} // namespace

WizardPageWelcome::WizardPageWelcome() : m_ui(new Ui::WizardPageWelcome)
{
    m_ui->setupUi(this);
    m_ui->upgradeLockLabel->hide();
    initLanguagesComboBox();
}

WizardPageWelcome::~WizardPageWelcome() { delete m_ui; }

void WizardPageWelcome::initLanguagesComboBox()
{
    // English is loaded first so that the tr calls naming each language below already have a
    // translator.
    loadLanguage({QStringLiteral("en_GB"), troubleshootingLink(), supportLink()});
    ConfigFile* config = ConfigFile::instance();
    if (config->loadLanguages()) {
        for (const LanguageRecord& record : config->languages())
            m_ui->wizardLanguageComboBox->addItem(tr(qPrintable(QStringLiteral("STR_langName_") + record.locale)),
                                                  record.locale);
    }
    const QString system = QLocale::system().name();
    // Only the language part of the system locale is matched. Example: system de_AT gives the
    // prefix de_, which selects the first combo entry starting with de_ that the config also
    // lists.
    const QString prefix = system.left(2) + QLatin1Char('_');
    LanguageChoice choice;
    int item = -1;
    for (int i = 0; i < m_ui->wizardLanguageComboBox->count(); ++i) {
        const QString locale = m_ui->wizardLanguageComboBox->itemData(i).toString();
        if (locale.startsWith(prefix) && findLanguage(locale, &choice, nullptr)) {
            item = i;
            break;
        }
    }
    if (item < 0) {
        QLOG_INFO() << "System language not supported by app" << qPrintable(system) << ", default to en_GB";
        // Without a system match the page falls back to the config's en_GB entry, whose list
        // position becomes the combo index.
        if (!findLanguage(QStringLiteral("en_GB"), &choice, &item)) {
            QLOG_ERROR() << "Supported language list does not include 'en_GB'";
            // If the config lacks en_GB, the built-in links are used and the first combo item is
            // selected.
            choice = {QStringLiteral("en_GB"), troubleshootingLink(), supportLink()};
            item = 0;
        }
    }
    m_ui->wizardLanguageComboBox->setCurrentIndex(item);
    loadLanguage(choice);
    // Connected only after the initial selection, so that setCurrentIndex does not load the
    // language a second time through the slot.
    connect(m_ui->wizardLanguageComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &WizardPageWelcome::wizardLanguageComboBoxChangedSlot);
}

void WizardPageWelcome::wizardLanguageComboBoxChangedSlot(int index)
{
    const QString locale = m_ui->wizardLanguageComboBox->itemData(index).toString();
    // A locale missing from the config keeps the built-in links.
    LanguageChoice choice{locale, troubleshootingLink(), supportLink()};
    LanguageChoice found;
    if (findLanguage(locale, &found, nullptr)) {
        choice.troubleshooting = found.troubleshooting;
        choice.memo = found.memo;
    }
    loadLanguage(choice);
}

bool WizardPageWelcome::tryLock()
{
    const AppContext* app = AppContext::instance();
    // True only when the AppContext and its upgrade mutex both exist and the wait on that mutex
    // succeeds.
    return app && app->upgradeMutex() && platform_ipc::WaitIPCObject(app->upgradeMutex(), false);
}

bool WizardPageWelcome::initializePage()
{
    // The first try and the timer happen once. Later entries rely on m_lockHeld and the timer that
    // is already running.
    if (m_firstEntry) {
        m_firstEntry = false;
        QLOG_DEBUG() << "Start timer to delay next button";
        if (tryLock()) {
            m_lockHeld = true;
            QLOG_DEBUG() << "Got the VRT lock";
        } else {
            QLOG_WARN() << "Failed to get VRT lock on first try";
        }
        m_lockTimer = new QTimer(this);
        connect(m_lockTimer, &QTimer::timeout, this, &WizardPageWelcome::retryLock);
        m_lockTimer->start(ryn::scaledMs(kFirstTickMs));
    }
    m_wizard = qobject_cast<Wizard*>(wizard());
    m_manager = FwUpdateMgr::instance();
    m_wizard->setButtonLayout({KIVWizard::HelpButton, KIVWizard::Stretch, KIVWizard::NextButton,
                               KIVWizard::CancelButton});
    m_wizard->setButtonTexts();
    m_wizard->setUpgradeStatus(wizardflow::Normal);
    m_wizard->setLostReport(std::nullopt);
    setWelcomeTexts();
    acquireAdvisoryLock();
    return false; // the frame's refresh then enables Next when the lock is held
}

void WizardPageWelcome::setNextEnabled(bool enabled)
{
    // Touches the Next button only while this page is shown, because the timer keeps ticking on
    // other pages.
    if (!m_wizard || m_wizard->currentPage() != this)
        return;
    if (QPushButton* next = m_wizard->button(KIVWizard::NextButton))
        next->setEnabled(enabled);
}

void WizardPageWelcome::retryLock()
{
    // The first tick sets Next from the first try's result and switches the timer to the slower
    // retry interval.
    if (m_firstTick) {
        setNextEnabled(m_lockHeld);
        m_lockTimer->setInterval(ryn::scaledMs(kRetryMs));
        m_firstTick = false;
        return;
    }
    if (m_lockHeld) {
        QLOG_DEBUG() << "<<<<<<<<<<<<<<<<<< done >>>>>>>>>>>>>>>>>>>>>>";
    } else {
        // Still not held: the timer keeps running and retries on the next tick.
        if (!tryLock())
            return;
        QLOG_WARN() << "Unlocked, enable next button";
        m_lockHeld = true;
        showUpgradeLockState();
    }
    // Once the mutex is held the timer is no longer needed. deleteLater frees it after this slot
    // returns.
    m_lockTimer->stop();
    m_lockTimer->deleteLater();
    m_lockTimer = nullptr;
    emit completeChanged(); // the frame enables Next
}

bool WizardPageWelcome::isComplete() const { return m_lockHeld; }

// Says why Next is grey. A mutex that exists and is not ours after a try is
// another program's: another update runs. A mutex that could not be made (an
// ERROR at start) lets no update run until it can be: the page names the file and
// the reason, in place of the instruction to click Next.
void WizardPageWelcome::showUpgradeLockState()
{
    const AppContext* app = AppContext::instance();
    QString text;
    // Unusable means no mutex could be made at all. A mutex that exists but could not be taken
    // means another update is running.
    const bool unusable = !m_lockHeld && app && !app->upgradeMutex();
    if (unusable)
        text = tr("STR_WelcomePageUpgradeLockUnusable").arg(app->upgradeMutexProblem());
    else if (!m_lockHeld && app)
        text = tr("STR_WelcomePageUpdateRunning");
    m_ui->wizardTextLabelTop->setVisible(!unusable);
    m_ui->upgradeLockLabel->setText(text);
    // When the mutex is held, or there is no AppContext, the text is empty and the label is
    // hidden.
    m_ui->upgradeLockLabel->setVisible(!text.isEmpty());
}

bool WizardPageWelcome::validatePage()
{
    if (!isComplete())
        return false;
    // Repeats until a condition ends it. No readers passes whatever the power. One reader passes
    // on mains power. Two or more readers show a warning and the page stays. With one reader on
    // battery, the power wait either quits the application or lets the loop check again. Example:
    // one reader on battery, power restored during the wait, next pass returns true.
    for (;;) {
        const int readers = m_manager->getDeviceIds().size();
        if (isOnAcPower() || readers == 0) {
            if (readers < 2)
                return true;
        }
        if (readers > 1) {
            WarningDialog::showMultipleReaders(this);
            return false;
        }
        if (WarningDialog::waitForMainsPower(this, WarningDialog::PowerBoxLayout::CloseOnOkButton)) {
            QCoreApplication::quit();
            return false;
        }
    }
}

void WizardPageWelcome::setWelcomeTexts()
{
    const AppContext* app = AppContext::instance();
    // Without an AppContext the support link stands in for the additional-info link.
    const QString infoLink = app ? app->additionalInfoLink() : supportLink();
    const Qt::TextInteractionFlags flags =
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    for (QLabel* label : {m_ui->wizardTextLabelTop, m_ui->wizardTextLabelBottom}) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(flags);
    }
    m_ui->wizardTextLabelTop->setText(resolveResourcePath(tr("STR_WelcomePageMessage")));
    m_ui->wizardTextLabelBottom->setText(makeLink(tr("STR_WelcomePageWarning"), infoLink));
    m_ui->wizardWarningLabel->setText(QStringLiteral("<font color=\"red\"><b>") + tr("STR_WelcomePageImportant")
                                      + QStringLiteral("</b></font>"));
    m_ui->wizardLine1Text->setText(QStringLiteral("<font color=\"red\">")
                                   + resolveResourcePath(tr("STR_WelcomePageLine1")) + QStringLiteral("</font>"));
    m_ui->wizardLine1Text->setWordWrap(true);
    m_ui->wizardLine1Dot->setPixmap(redBullet());
    m_ui->wizardLine1Dot->show();
    // The lock message is set here as well, so every refresh of the texts also refreshes why Next
    // is disabled.
    showUpgradeLockState();
}

void WizardPageWelcome::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        // retranslateUi puts back the form's own label texts, so the texts built in code must be
        // set again after it.
        setWelcomeTexts();
    }
    KIVWizardPage::changeEvent(event);
}
