#pragma once

// The service window for service staff: system facts, the system-information file,
// the advisory lock, version evaluation against the upgrade matrix, raw reader
// commands, a restart loop, a default configuration file, and the settings of a
// simulated reader and of forced failures. The wizard creates it once (its service
// button 7, or Ctrl+Shift+D) and shows it modeless; Close only hides it.
//
// Nothing here touches the reader while an upgrade runs: "send cmd", "start reboot"
// and the restart loop refuse with "Upgrade in progress". The upgrade that "Force
// upgrade failure" starts on the next attach runs on the wizard's upgrading page
// (Wizard::startServiceUpgrade), never behind the wizard's back.
//
// Threads: GUI thread, apart from CreateSysInfoThread::run, which makes the system
// report; its finished signal arrives queued and shows the report. The manager's
// signals arrive queued.

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

class CreateSysInfoThread;
class DeviceUpgradeInfo;
class FwUpdateMgr;
namespace Ui {
class DebugDialog;
}

// What the mock reader options record, program-wide. Nothing in the program reads
// these values: the buttons only store them and restart the HID layer (and test
// mode 3 has the dialog start the next attached reader's upgrade).
struct MockReaderSettings
{
    int testMode = 0;
    QList<int> usedDeviceIds;  // simulated reader ids in use
    QList<int> mockReaderList; // simulated attach and detach requests, in order
    QString firmwareVersion;
    QString market;
    QString languageSet;
    QString language;
    QString uom;
    QString brandText = QStringLiteral("CorvaneMeridia");
    bool activeSensor = false;
    int failureCode = 0;
};

class DebugDialog : public QDialog
{
    Q_OBJECT
public:
    // The test modes the mock reader options record.
    enum TestMode {
        ForceFailure = 3,
        Detach = 4,
        DelayedAttach = 5,
        DelayedDetach = 7,
        Attach = 8,
        NoInitialConfig = 9,
    };

    // Serves the program's manager (FwUpdateMgr::instance()) unless given another.
    explicit DebugDialog(QWidget* parent, FwUpdateMgr* manager = nullptr);
    ~DebugDialog() override;

    // The program-wide mock reader settings.
    static MockReaderSettings& mockReader();
    // Gives out simulated ids 0, 1, 2, ...: the lowest that the used list does not
    // hold at its place in order; the id is added to the list.
    static int takeFreeDeviceId();
    // Removes and returns the last id of the used list; -1 when it is empty.
    static int releaseDeviceId();

    // "kiv_sysinfo.nfo" in the documents folder; empty when there is no usable folder.
    static QString systemInfoFilePath();

    int testMode() const { return m_testMode; }
    bool isRebooting() const { return m_rebooting; }
    QString outputText() const;

    // The box's text becomes its old text, a line feed and the new text.
    void appendOutput(const QString& text);

public slots:
    // Test Options
    void slotOSVersionInfo();
    void slotViewSystemInfo();
    void toggleDebug();
    void startReboot();
    void stopReboot();
    void parseRegex();
    void sendCommand();
    void executeCommand();
    void createConfigFile();

    // Mock Reader Options
    void attachTest();
    void delayAttachTest();
    void detachTest();
    void delayedDetachTest();
    void noConfigTest();
    void upgradeFailureTest();
    void activeSensorChanged(int state);

    // The upgrade manager's signals
    void deviceAttachedSlot(int deviceId);
    void deviceDetached(int deviceId);
    void deviceProgress(int progress, int status);
    void upgradeFinished(int result);
    void commandResponse(int status, QByteArray text);

private:
    void connectControls();
    void connectManager();
    void reboot(int deviceId);
    void wrapInGroupBox();
    void setTestMode(int mode);
    void recordAttach(int mode);
    bool recordDetach(int mode);
    void showAttachedReader(int deviceId, const QString& version);
    void startForcedUpgrade(const DeviceUpgradeInfo& reader);
    // The reader "start reboot" restarts: the last one seen attaching while it is
    // still attached, else the last attached one; -1 when none is.
    int rebootTarget() const;
    void systemInfoThreadFinished();
    // Joins the report's thread, frees it and restores the cursor; true when the
    // report was made.
    bool takeSystemInfoResult();
    void showSystemInfo(const QString& path, bool made);
    void commandEnded();

    Ui::DebugDialog* m_ui;
    FwUpdateMgr* m_manager;
    int m_testMode = 0;
    int m_lastAttachedId = -1;
    int m_rebootCount = 0;
    bool m_rebooting = false;
    bool m_systemInfoMade = false;
    CreateSysInfoThread* m_systemInfoThread = nullptr; // while a report is made
    // The reader whose firmware-upgrade lock a sent command holds until the manager
    // reports its end (reply, failure or the reader's removal); -1 when no command
    // waits. No second command is sent meanwhile.
    int m_commandDeviceId = -1;
};
