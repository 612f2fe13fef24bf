/*
 * Runs the service window, where the buttons drive the upgrade manager, the configuration file,
 * the system utilities and the program-wide mock reader settings, and results go to the output box
 * through appendOutput. The manager's attach, detach, finish and reply signals drive two kinds of
 * state that buttons start. The restart loop, kept in m_rebooting and m_rebootCount, restarts a
 * reader again each time it reattaches. A sent command, kept in m_commandDeviceId, holds its
 * service lock until the manager reports the command's end. The system report is made on a
 * CreateSysInfoThread that the dialog owns, joins and deletes, with at most one running at a time.
 */
#include "DebugDialog.h"

#include "CreateSysInfoThread.h"
#include "Wizard.h"
#include "ui/AppContext.h"
#include "base/SystemUtils.h"
#include "deviceaccess/AdvisoryLock.h"
#include "base/ConfigFile.h"
#include "base/QsLog.h"
#include "ui_DebugDialog.h"
#include "upgrade/CommandSender.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/FwUpdateMgr.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

// The dialog's fixed size in pixels, applied by setFixedSize in the constructor.
const int kFixedWidth = 400;
const int kFixedHeight = 700;
// A Qt resource path (the leading colon), read by createConfigFile as the text of the default
// configuration file.
const QLatin1String kDefaultConfig(":/ryn_config.txt");

// The reply text without the line end the reader puts after it.
QString replyText(const QByteArray& text)
{
    // The text is decoded as UTF-8, then line feeds and carriage returns are chopped from the end
    // one at a time, so "OK\r\n" becomes "OK"; any inside the text stay.
    QString reply = QString::fromUtf8(text);
    while (reply.endsWith(QLatin1Char('\n')) || reply.endsWith(QLatin1Char('\r')))
        reply.chop(1);
    return reply;
}

// Why the reader's lock was not taken, as service staff read it: the manager's
// words, but the dialog's short "Reader busy" for a reader another program holds
// (the report's possible issue says that at length).
QString lockRefusalText(UpgradeTransport::LockResult refusal)
{
    // Held is the only refusal given its own short text; every other result is worded by
    // FwUpdateMgr::lockProblem.
    if (refusal == UpgradeTransport::LockResult::Held)
        return DebugDialog::tr("Reader busy");
    return FwUpdateMgr::lockProblem(refusal);
}

} // namespace

// A null manager argument falls back to FwUpdateMgr::instance(); the dialog never checks m_manager
// for null afterwards.
DebugDialog::DebugDialog(QWidget* parent, FwUpdateMgr* manager)
    : QDialog(parent), m_ui(new Ui::DebugDialog),
      m_manager(manager ? manager : FwUpdateMgr::instance()) // the wizard made it already
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(kFixedWidth, kFixedHeight);
    QFont courier(QStringLiteral("courier"));
    courier.setStyleHint(QFont::TypeWriter); // a fixed-pitch face where no Courier is installed
    m_ui->outputBox->setFont(courier);
    const QStyleHints* hints = QGuiApplication::styleHints();
    // When the platform shows windows full screen or maximized, the content is framed in a group
    // box titled with the application's display name.
    if (hints->showIsFullScreen() || hints->showIsMaximized())
        wrapInGroupBox();
    // Offered only when the program started without a configuration file.
    if (ConfigFile::instance()->fileLoaded()) {
        // Deleting the widget takes it out of its layout; the pointer is nulled so
        // connectControls, which runs next, skips it.
        delete m_ui->createConfigButton;
        m_ui->createConfigButton = nullptr;
    }
    connectControls();
    connectManager();
}

DebugDialog::~DebugDialog()
{
    // The thread is the dialog's QObject child and would otherwise be destroyed by QObject's
    // destructor after this body while run may still be writing; takeSystemInfoResult joins it,
    // deletes it and restores the wait cursor set when it started.
    if (m_systemInfoThread) // a report still being made is waited for
        takeSystemInfoResult();
    delete m_ui;
}

void DebugDialog::wrapInGroupBox()
{
    // The box is parented to the dialog; removeWidget only takes the content out of the dialog's
    // layout, and adding it to the box's layout reparents it into the box, which then takes its
    // place.
    auto* box = new QGroupBox(QGuiApplication::applicationDisplayName(), this);
    auto* boxLayout = new QVBoxLayout(box);
    m_ui->dialogLayout->removeWidget(m_ui->contentWidget);
    boxLayout->addWidget(m_ui->contentWidget);
    m_ui->dialogLayout->addWidget(box);
}

void DebugDialog::connectControls()
{
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->osVersionButton, &QPushButton::clicked, this, &DebugDialog::slotOSVersionInfo);
    connect(m_ui->systemInfoButton, &QPushButton::clicked, this, &DebugDialog::slotViewSystemInfo);
    connect(m_ui->debugButton, &QPushButton::clicked, this, &DebugDialog::toggleDebug);
    connect(m_ui->startRebootButton, &QPushButton::clicked, this, &DebugDialog::startReboot);
    connect(m_ui->stopRebootButton, &QPushButton::clicked, this, &DebugDialog::stopReboot);
    connect(m_ui->validateButton, &QPushButton::clicked, this, &DebugDialog::parseRegex);
    connect(m_ui->sendCmdButton, &QPushButton::clicked, this, &DebugDialog::sendCommand);
    connect(m_ui->executeCmdButton, &QPushButton::clicked, this, &DebugDialog::executeCommand);
    // The pointer is null when the constructor removed the button because a configuration file was
    // loaded.
    if (m_ui->createConfigButton)
        connect(m_ui->createConfigButton, &QPushButton::clicked, this, &DebugDialog::createConfigFile);

    connect(m_ui->attachButton, &QPushButton::clicked, this, &DebugDialog::attachTest);
    connect(m_ui->delayedAttachButton, &QPushButton::clicked, this, &DebugDialog::delayAttachTest);
    connect(m_ui->detachButton, &QPushButton::clicked, this, &DebugDialog::detachTest);
    connect(m_ui->delayedDetachButton, &QPushButton::clicked, this, &DebugDialog::delayedDetachTest);
    connect(m_ui->noInitConfigButton, &QPushButton::clicked, this, &DebugDialog::noConfigTest);
    connect(m_ui->forceFailureButton, &QPushButton::clicked, this, &DebugDialog::upgradeFailureTest);
    // stateChanged passes the check state as an int, which activeSensorChanged compares with
    // Qt::Checked.
    connect(m_ui->activeSensorCheckBox, &QCheckBox::stateChanged, this, &DebugDialog::activeSensorChanged);
}

void DebugDialog::connectManager()
{
    connect(m_manager, &FwUpdateMgr::deviceAttached, this, &DebugDialog::deviceAttachedSlot);
    connect(m_manager, &FwUpdateMgr::deviceDetached, this, &DebugDialog::deviceDetached);
    connect(m_manager, &FwUpdateMgr::deviceProgress, this, &DebugDialog::deviceProgress);
    connect(m_manager, &FwUpdateMgr::upgradeFinished, this, &DebugDialog::upgradeFinished);
    connect(m_manager, &FwUpdateMgr::commandResponse, this, &DebugDialog::commandResponse);
}

MockReaderSettings& DebugDialog::mockReader()
{
    // This is a function-local static, made on the first call and shared by every caller until the
    // program ends, so the settings outlive any dialog.
    static MockReaderSettings settings;
    return settings;
}

QString DebugDialog::outputText() const { return m_ui->outputBox->toPlainText(); }

void DebugDialog::appendOutput(const QString& text)
{
    // The whole text is rebuilt on each call, always with a line feed between old and new text, so
    // an empty box starts with a blank line; the cursor then moves to the end so the newest line
    // is in view.
    m_ui->outputBox->setPlainText(m_ui->outputBox->toPlainText() + QLatin1Char('\n') + text);
    m_ui->outputBox->moveCursor(QTextCursor::End);
}

// ---------------------------------------------------------------------------------
// Test Options

void DebugDialog::slotOSVersionInfo()
{
    // These stay zero unless osVersion fills them; when it returns false the version reads "Error"
    // instead of 0.0.0.
    unsigned major = 0, minor = 0, third = 0;
    const QString version = osVersion(major, minor, third)
                                ? QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(third)
                                : tr("Error");
    const AppContext* app = AppContext::instance();
    // With no application context, or one whose build text is still empty, the compiled-in
    // AppContext::BuildText is used.
    QString build = app ? app->buildText() : QString();
    if (build.isEmpty()) // set when the main window is started
        build = QString::fromLatin1(AppContext::BuildText);
    const QString facts =
        tr("OS Name: %1\nOS Version: %2\nOS is 32bit: %3\nCurrent Locale: %4\nApp Version: %5\nAdvisory: %6\n")
            .arg(osName(), version, is32BitOs() ? QStringLiteral("true") : QStringLiteral("false"),
                 QLocale::system().name(), build, isAdvisoryLockSet() ? tr("Locked") : tr("Unlocked"));
    // The facts go to a modal box; only the log path goes to the output box, once that box is
    // closed.
    QMessageBox::information(this, windowTitle(), facts);
    // The file the logger writes: none when the log's name was not the user's own file.
    const QString logPath = app ? app->logPath() : QString();
    appendOutput(logPath.isEmpty() ? tr("No log file") : logPath);
}

QString DebugDialog::systemInfoFilePath()
{
    // A missing folder is created; an empty location or a failed mkpath gives an empty path, which
    // slotViewSystemInfo treats as a failed report.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        QLOG_ERROR() << "No usable documents folder" << qUtf8Printable(folder);
        return QString();
    }
    // cleanPath removes doubled separators from the joined path before it gets the platform's
    // separators, e.g. "C:/Users/a/Documents" gives "C:\Users\a\Documents\kiv_sysinfo.nfo" on
    // Windows.
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QStringLiteral("/kiv_sysinfo.nfo")));
}

void DebugDialog::slotViewSystemInfo()
{
    // One report at a time: a second click while it is made would start another
    // report on the same file.
    if (m_systemInfoThread)
        return;
    // An empty path shows the failure warning at once, and no thread is started.
    const QString path = systemInfoFilePath();
    if (path.isEmpty()) {
        showSystemInfo(path, false);
        return;
    }
    // A report made earlier in this dialog's life whose file is still on disk is opened again
    // without remaking it; a deleted file is made anew.
    if (m_systemInfoMade && QFile::exists(path)) {
        showSystemInfo(path, true);
        return;
    }
    // The button stays disabled and the wait cursor stays pushed until the thread ends; one push
    // per thread, balanced by the restore in takeSystemInfoResult.
    m_ui->systemInfoButton->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The dialog owns the thread and shows the report once it has finished; the GUI
    // thread goes on meanwhile.
    m_systemInfoThread = new CreateSysInfoThread(path, this);
    // finished is emitted on the worker thread and, because the dialog lives on the GUI thread,
    // arrives here queued.
    connect(m_systemInfoThread, &QThread::finished, this, &DebugDialog::systemInfoThreadFinished);
    m_systemInfoThread->start();
}

void DebugDialog::systemInfoThreadFinished()
{
    // The path is copied by value first, because path() returns a reference into the thread object
    // that takeSystemInfoResult deletes next.
    const QString path = m_systemInfoThread->path();
    // The thread goes before the boxes below, which run their own event loops.
    const bool made = takeSystemInfoResult();
    m_ui->systemInfoButton->setEnabled(true);
    showSystemInfo(path, made);
}

bool DebugDialog::takeSystemInfoResult()
{
    // wait blocks until run has returned: after finished that is at most a short wait, from the
    // destructor it may be the whole report.
    m_systemInfoThread->wait();
    const bool made = m_systemInfoThread->result();
    // The thread is deleted directly and the pointer nulled, so slotViewSystemInfo accepts the
    // next click and the destructor does not join it again.
    delete m_systemInfoThread;
    m_systemInfoThread = nullptr;
    // Balances the override cursor pushed in slotViewSystemInfo.
    QGuiApplication::restoreOverrideCursor();
    return made;
}

void DebugDialog::showSystemInfo(const QString& path, bool made)
{
    // The flag is remembered even when false, so a failed report is made again on the next click
    // instead of an old file being shown.
    m_systemInfoMade = made;
    if (!made) {
        QMessageBox::warning(this, windowTitle(),
                             tr("A problem was encountered while trying to generate the system information file."));
        return;
    }
    // The file was written here; only the viewer failed to open, which gets its own warning.
    if (!openSystemInfoFile(path, true)) {
        QMessageBox::warning(
            this, windowTitle(),
            tr("A problem was encountered while trying to open the system information viewer application."));
    }
}

void DebugDialog::toggleDebug()
{
    // The manager's flag, not the lock itself, decides the direction; flag and lock are always
    // changed together so they stay in step.
    if (m_manager->getAdvisoryLockHeld()) {
        m_manager->setAdvisoryLockHeld(false);
        releaseAdvisoryLock();
        appendOutput(tr("Released the lock"));
    } else {
        m_manager->setAdvisoryLockHeld(true);
        acquireAdvisoryLock();
        appendOutput(tr("Got the lock"));
    }
}

int DebugDialog::rebootTarget() const
{
    // The manager knows the readers attached before the dialog was first opened,
    // and those gone since.
    const QList<int> attached = m_manager->getDeviceIds();
    // Example: with attached ids [2, 5] and 2 last seen attaching, this gives 2; with 7 last seen
    // (since gone) it gives 5; with no ids it gives -1.
    if (attached.contains(m_lastAttachedId))
        return m_lastAttachedId;
    return attached.isEmpty() ? -1 : attached.last();
}

void DebugDialog::startReboot()
{
    // The checks run in order: a reader to restart, no upgrade running, no loop already running;
    // each refusal leaves the loop's count untouched.
    const int deviceId = rebootTarget();
    if (deviceId == -1) {
        appendOutput(tr("No devices attached"));
        return;
    }
    if (m_manager->isUpgradeInProgress()) {
        appendOutput(tr("Upgrade in progress"));
        return;
    }
    if (m_rebooting) {
        appendOutput(tr("Already rebooting"));
        return;
    }
    // The count starts again at zero for each loop, and deviceAttachedSlot raises it on every
    // reattach.
    m_rebootCount = 0;
    appendOutput(tr("Starting rebooting"));
    m_rebooting = true;
    // Only the first restart is sent here; each later one comes from deviceAttachedSlot when the
    // reader attaches again.
    reboot(deviceId);
}

// One try of the reader's lock, never a wait on the GUI thread.
void DebugDialog::reboot(int deviceId)
{
    // Failed is only a default: lockRefusalText is given whatever rebootDevice left here.
    UpgradeTransport::LockResult refusal = UpgradeTransport::LockResult::Failed;
    // A result of 0 means no restart was sent, so the loop stops and the reason is shown; any
    // other result leaves the loop waiting for the reader's next attach.
    if (m_manager->rebootDevice(deviceId, &refusal) == 0) {
        m_rebooting = false;
        appendOutput(lockRefusalText(refusal));
    }
}

// Only the flag is cleared: a restart already sent still happens, and the next attach is shown as
// a plain attach instead of restarting again.
void DebugDialog::stopReboot() { m_rebooting = false; }

void DebugDialog::parseRegex()
{
    // evaluateVersion writes into a stream over this string; flush pushes the stream's buffered
    // text into the string before it is read.
    QString evaluation;
    QTextStream out(&evaluation);
    m_manager->evaluateVersion(m_ui->commandLineEdit->text(), out);
    out.flush();
    // The box is cleared first, so the evaluation and the matrix replace any earlier output.
    m_ui->outputBox->clear();
    appendOutput(evaluation);
    QString matrix = m_manager->getUpgradeMatrixText();
    appendOutput(matrix.remove(QLatin1Char('\r'))); // the resource's lines end in CR LF
    m_ui->outputBox->moveCursor(QTextCursor::Start); // the evaluation first
}

void DebugDialog::sendCommand()
{
    const QString command = m_ui->commandLineEdit->text();
    // The checks run in order: upgrade running, a command still waiting, blank text, then length,
    // all before any lock is taken.
    if (m_manager->isUpgradeInProgress()) {
        appendOutput(tr("Upgrade in progress"));
        return;
    }
    if (m_commandDeviceId >= 0) {
        // The reader takes one command at a time; the lock stays with the first.
        appendOutput(tr("Waiting for the reply to the last command"));
        return;
    }
    if (command.trimmed().isEmpty()) {
        appendOutput(tr("No command to send"));
        return;
    }
    // The limit counts bytes of the local 8-bit encoding, not characters, so a non-ASCII character
    // can count as several bytes.
    const int bytes = command.toLocal8Bit().size();
    if (bytes > CommandSender::kMaxCommandBytes) {
        appendOutput(tr("Command too long (%1 bytes, at most %2), not sent")
                         .arg(bytes)
                         .arg(CommandSender::kMaxCommandBytes));
        return;
    }
    // The manager keeps the target of an earlier attempt after its reader has left:
    // with no reader attached there is nothing to send to.
    const FwUpdateMgr::DeviceInfoPtr target =
        m_manager->getDeviceIds().isEmpty() ? nullptr : m_manager->setTargetDeviceInfo();
    // setTargetDeviceInfo is only called when some reader is attached; a null result also means
    // there is nothing to send to.
    if (!target) {
        appendOutput(tr("Device not connected"));
        return;
    }
    appendOutput(tr("Sending command -> [%1]").arg(command));
    const int deviceId = target->deviceId;
    UpgradeTransport::LockResult refusal = UpgradeTransport::LockResult::Failed;
    // The lock is tried once; when it is refused the reason is shown and nothing is sent.
    if (!m_manager->takeServiceLock(deviceId, &refusal)) {
        appendOutput(lockRefusalText(refusal));
        return;
    }
    // A failed send gives the lock straight back, because m_commandDeviceId is not set and
    // commandEnded would never release it.
    if (!m_manager->sendCommand(deviceId, command, true)) {
        m_manager->releaseServiceLock(deviceId);
        appendOutput(tr("Command not sent"));
        return;
    }
    // This is set only after a successful send; from here the lock is held until commandEnded or
    // deviceDetached clears the id.
    m_commandDeviceId = deviceId;
}

// Called after each reply and each finished attempt; it returns early while no command waits or
// while the manager still reports one pending.
void DebugDialog::commandEnded()
{
    // An attempt that ends (or starts) is no end of the command: the manager knows
    // when the command has had its reply, was refused or lost its reader.
    if (m_commandDeviceId < 0 || m_manager->serviceCommandPending())
        return;
    // An attempt that started meanwhile owns the lock now and keeps it.
    m_manager->releaseServiceLock(m_commandDeviceId);
    // The id is cleared after the release, so the next sendCommand is accepted.
    m_commandDeviceId = -1;
}

void DebugDialog::executeCommand() { appendOutput(tr("unknown command")); }

void DebugDialog::createConfigFile()
{
    // The path is empty when no configuration path is known; the existence test is then skipped
    // and saveContents decides.
    const QString path = ConfigFile::filePath();
    // Also a file made since the start (by an earlier click, or by hand) is kept.
    if (ConfigFile::instance()->fileLoaded() || (!path.isEmpty() && QFile::exists(path))) {
        appendOutput(tr("File already exists ") + path);
        return;
    }
    QFile defaults(kDefaultConfig);
    if (!defaults.open(QIODevice::ReadOnly)) {
        appendOutput(tr("Cannot open %1 for reading: %2").arg(kDefaultConfig, defaults.errorString()));
        return;
    }
    // An empty resource is refused instead of writing an empty configuration file.
    const QByteArray text = defaults.readAll();
    if (text.isEmpty()) {
        appendOutput(tr("Config file empty"));
        return;
    }
    // The text is decoded with the local 8-bit encoding and saved through the ConfigFile instance;
    // path is used here only for the messages.
    if (!ConfigFile::instance()->saveContents(QString::fromLocal8Bit(text))) {
        appendOutput(tr("Cannot create ") + path);
        return;
    }
    appendOutput(tr("Default file created: ") + path);
}

// ---------------------------------------------------------------------------------
// Mock Reader Options: recorded only; nothing in the program reads them.

int DebugDialog::takeFreeDeviceId()
{
    // Walks the used list in order, raising the candidate each time the next id equals it: with
    // [0, 1, 3] it goes 0 to 1 to 2, passes 3 and returns 2, and the list becomes [0, 1, 3, 2].
    QList<int>& used = mockReader().usedDeviceIds;
    int candidate = 0;
    for (int id : used) {
        if (id == candidate)
            ++candidate;
    }
    used.append(candidate);
    return candidate;
}

int DebugDialog::releaseDeviceId()
{
    QList<int>& used = mockReader().usedDeviceIds;
    qDebug("used list %d", static_cast<int>(used.size()));
    if (used.isEmpty())
        return -1;
    // Last in, first out: the most recently taken id is released first, e.g. [0, 1, 3, 2] gives 2
    // and leaves [0, 1, 3].
    return used.takeLast();
}

// The mode is kept in two places: m_testMode for showAttachedReader's forced-upgrade check, and
// the shared settings for the record.
void DebugDialog::setTestMode(int mode)
{
    m_testMode = mode;
    mockReader().testMode = mode;
}

void DebugDialog::recordAttach(int mode)
{
    setTestMode(mode);
    MockReaderSettings& mock = mockReader();
    // A fresh simulated id is taken and recorded as an attach request.
    mock.mockReaderList.append(takeFreeDeviceId());
    const QString lineEnd = QStringLiteral("\r\n");
    // An empty firmware field keeps the version recorded before; every other field is overwritten,
    // so an empty one is stored as a bare CR LF.
    if (!m_ui->firmwareVersionEdit->text().isEmpty())
        mock.firmwareVersion = m_ui->firmwareVersionEdit->text();
    mock.market = m_ui->marketEdit->text() + lineEnd;
    mock.languageSet = m_ui->langSetEdit->text() + lineEnd;
    mock.language = m_ui->langEdit->text() + lineEnd;
    mock.uom = m_ui->uomEdit->text() + lineEnd;
    mock.brandText = m_ui->brandnameEdit->text() + lineEnd;
    m_manager->startHid();
}

bool DebugDialog::recordDetach(int mode)
{
    setTestMode(mode);
    // With no simulated reader in use, nothing is recorded and the HID layer is not restarted; the
    // false result lets noConfigTest skip its message.
    const int id = releaseDeviceId();
    if (id < 0) {
        appendOutput(tr("No attached devices"));
        return false;
    }
    // The released id joins the same request list as the attaches, so the list keeps the order of
    // all requests.
    mockReader().mockReaderList.append(id);
    m_manager->startHid();
    return true;
}

void DebugDialog::attachTest()
{
    QLOG_DEBUG() << "Run attachTest";
    recordAttach(Attach);
}

void DebugDialog::delayAttachTest()
{
    QLOG_DEBUG() << "Run delayAttachTest";
    recordAttach(DelayedAttach);
}

void DebugDialog::detachTest()
{
    QLOG_DEBUG() << "Run detach";
    recordDetach(Detach);
}

void DebugDialog::delayedDetachTest() { recordDetach(DelayedDetach); }

void DebugDialog::noConfigTest()
{
    QLOG_DEBUG() << "Run noConfigTest";
    if (recordDetach(NoInitialConfig))
        appendOutput(tr("Force just config on next upgrade"));
}

void DebugDialog::upgradeFailureTest()
{
    setTestMode(ForceFailure);
    // toInt gives 0 for text that is not a whole number, so an empty or non-numeric line records
    // failure code 0.
    const int code = m_ui->commandLineEdit->text().toInt();
    mockReader().failureCode = code;
    appendOutput(tr("Force failure (%1) on next upgrade, reader must already be attached").arg(code));
}

void DebugDialog::activeSensorChanged(int state)
{
    // Only a full check counts; Qt::PartiallyChecked records false.
    mockReader().activeSensor = state == Qt::Checked;
    QLOG_ERROR() << "changed vale" << state;
}

// ---------------------------------------------------------------------------------
// The manager's signals

void DebugDialog::deviceAttachedSlot(int deviceId)
{
    // The id is stored before any branch, so rebootTarget prefers this reader even when the loop
    // is not running.
    m_lastAttachedId = deviceId;
    const QString version = m_manager->getDeviceVersion(deviceId);
    if (!m_rebooting) {
        showAttachedReader(deviceId, version);
        return;
    }
    // While the loop runs, an upgrade in progress stops it instead of restarting the reader.
    if (m_manager->isUpgradeInProgress()) {
        // The loop never restarts a reader that is being upgraded.
        m_rebooting = false;
        appendOutput(tr("Upgrade in progress"));
        return;
    }
    ++m_rebootCount;
    const QString text = tr("%1 %2 attached, rebooting %3").arg(deviceId).arg(version).arg(m_rebootCount);
    // The box's text is replaced, not appended, so a long loop shows only the latest count.
    m_ui->outputBox->setPlainText(text);
    QLOG_DEBUG() << qUtf8Printable(text);
    reboot(deviceId);
}

void DebugDialog::showAttachedReader(int deviceId, const QString& version)
{
    appendOutput(tr("deviceAttached id: %1").arg(deviceId));
    appendOutput(tr("Current version: [%1]").arg(version));
    const FwUpdateMgr::DeviceInfoPtr info = m_manager->getDeviceInfo(deviceId);
    if (!info)
        return; // gone again already
    appendOutput(tr("Upgradeable to version: [%1]").arg(info->destination) +
                 (info->chained ? tr(" Has further upgrades") : tr(" No upgrades")));
    // A forced upgrade is started only in ForceFailure mode and only for a reader the manager
    // marks upgradable.
    if (m_testMode != ForceFailure || !info->upgradable)
        return;
    // A reader that comes back while it is the target of the running upgrade is left to that
    // upgrade.
    const FwUpdateMgr::DeviceInfoPtr target = m_manager->getTargetDevice();
    if (m_manager->isUpgradeInProgress() && target && target->deviceId == deviceId)
        return; // the reader being upgraded comes back after a restart
    startForcedUpgrade(*info);
}

void DebugDialog::startForcedUpgrade(const DeviceUpgradeInfo& reader)
{
    // The wizard runs it, so that its pages show it and its report is posted.
    auto* wizard = qobject_cast<Wizard*>(parentWidget());
    QString why;
    // A missing wizard parent takes the Refused branch, whose text then says there is no wizard.
    switch (wizard ? wizard->startServiceUpgrade() : Wizard::ServiceStart::Refused) {
    case Wizard::ServiceStart::Started:
        appendOutput(tr("Forced upgrade started: reader %1 (%2), %3 -> %4")
                         .arg(reader.deviceId)
                         .arg(reader.serialNumber, reader.version, reader.destination));
        return;
    case Wizard::ServiceStart::UpgradeRunning: why = tr("an upgrade is in progress"); break;
    case Wizard::ServiceStart::NotAtStart: why = tr("the wizard is not on its Welcome, Connect or Ready page"); break;
    case Wizard::ServiceStart::NoUpgradeLock: why = tr("the wizard does not hold the upgrade lock"); break;
    case Wizard::ServiceStart::NotOneReader: why = tr("exactly one reader must be attached"); break;
    case Wizard::ServiceStart::NotUpgradable: why = tr("the reader cannot be upgraded"); break;
    case Wizard::ServiceStart::Refused:
        why = wizard ? tr("the upgrade was refused") : tr("no wizard to show it");
        break;
    }
    appendOutput(
        tr("Forced upgrade not started for reader %1 (%2): %3").arg(reader.deviceId).arg(reader.serialNumber, why));
}

void DebugDialog::deviceDetached(int deviceId)
{
    // The lock is not released here: the command ends with its reader, so the next sendCommand is
    // accepted.
    if (deviceId == m_commandDeviceId)
        m_commandDeviceId = -1; // its command is dropped, and its lock went with the reader
    // During the loop, detaches go only to the log, so the box keeps the loop's count line.
    if (m_rebooting)
        QLOG_DEBUG() << qUtf8Printable(QStringLiteral("Device %1 detached").arg(deviceId));
    else
        appendOutput(tr("deviceDetached %1").arg(deviceId));
}

// Progress is connected but shown nowhere.
void DebugDialog::deviceProgress(int, int) {}

void DebugDialog::upgradeFinished(int result)
{
    // A failed command ends as a failed attempt (which has released the lock already).
    commandEnded();
    // A nonzero result reads as success, zero as failure.
    appendOutput(result != 0 ? tr("Success, upgrade finished") : tr("Failure, upgrade finished"));
}

void DebugDialog::commandResponse(int status, QByteArray text)
{
    // A nonzero status is success; the reply text follows on success, and on failure only when it
    // is not empty.
    appendOutput(status != 0 ? tr("Success, command success") : tr("Failure, command failed"));
    const QString reply = replyText(text);
    if (status != 0 || !reply.isEmpty())
        appendOutput(reply);
    // commandEnded runs after the reply is shown and releases the lock only once the manager no
    // longer reports the command pending.
    commandEnded();
}
