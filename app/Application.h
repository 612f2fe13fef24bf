#pragma once

// The process-wide application object beside the single-instance QApplication:
// owns the global upgrade mutex handle, the log path, the build text, the help
// links and translators of the chosen language, the main window, and the stop of
// the program with its exit status. The pages reach it as their AppContext, which
// CreateInstance registers.
// GUI thread only, apart from GetInstance and reads of the build text and log
// path by the status upload thread, after main has set them.

#include "deviceaccess/platform_ipc.h"
#include "ui/AppContext.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class KIVWizard;
class QtSingleApplication;
class QTranslator;

class Application : public AppContext
{
    Q_OBJECT
public:
    static const char* const UpgradeMutexName;

    // The first call creates the object; later calls return it and ignore the argument.
    static Application* CreateInstance(QtSingleApplication* singleApp);
    // Null (with a FATAL line) before CreateInstance.
    static Application* GetInstance();

    // False when another process held the advisory lock at start.
    bool hasAppLock() const { return m_hasAppLock; }
    // Tells the person who started the program, in a warning box, that it does not
    // start because another program holds the advisory lock: which file, who may
    // hold it and what to do. Returns the exit status once the box is gone: 0 when it
    // was closed, the status stop() gave when a stop signal ended it.
    int showAdvisoryLockHeld();

    // Makes the main window. The program sets one that builds the wizard with its
    // pages; without one, startWizard shows the bare frame.
    using WizardFactory = std::function<KIVWizard*(bool autoUpgrade)>;
    void setWizardFactory(WizardFactory factory) { m_wizardFactory = std::move(factory); }

    // Applies the style sheet, creates, centres and shows the main window.
    void startWizard(bool autoUpgrade);

    // Installs the translation "ryn_<locale>.qm" (resource, else the program's
    // folder) and Qt's own; emits languagesLoaded() also when loading failed.
    void loadLanguageTranslator(QString locale, QString troubleshootingLink, QString additionalInfoLink) override;

    // Returns after that many (scaled) seconds, handling events meanwhile; at once
    // when the program is stopping.
    void waitSeconds(int seconds) override;

    // Runs the event loop. Returns the status stop() gave, when it was called, else
    // the loop's: what a page still asks for on its way out does not change it.
    int exec();
    // Ends the program with `status` (a stop signal): every running event loop ends,
    // the open modal boxes' loops too.
    void stop(int status);
    bool isStopping() const override { return m_stopStatus.has_value(); }

    platform_ipc::IPCHandle upgradeMutex() const override { return m_upgradeMutex; }
    QString upgradeMutexProblem() const override { return m_upgradeMutexProblem; }
    // What failed while the object was made (the lock folder or the upgrade mutex
    // could not be created), each with the path and the system's error text. The
    // log has no destination yet then: main writes these at ERROR once it has.
    QStringList startProblems() const { return m_startProblems; }
    // Lock files that could not be used (the locks then hold within this program
    // only), each with the path and the reason: main writes these at WARN.
    QStringList startWarnings() const { return m_startWarnings; }
    QString logPath() const override { return m_logPath; }
    void setLogPath(const QString& path) { m_logPath = path; }
    QString buildText() const override { return m_buildText; }
    QString troubleshootingLink() const override { return m_troubleshootingLink; }
    QString additionalInfoLink() const override { return m_additionalInfoLink; }
    KIVWizard* mainWindow() const { return m_mainWindow; }
    QLocale locale() const { return m_locale; }

public slots:
    void activateWindow();

private:
    explicit Application(QtSingleApplication* singleApp);
    void applyStyleSheet();
    bool installAppTranslator(const QString& locale);
    void installQtTranslator(const QString& locale);

    platform_ipc::IPCHandle m_upgradeMutex = nullptr;
    QString m_upgradeMutexProblem;
    QStringList m_startProblems;
    QStringList m_startWarnings;
    QString m_logPath;
    QString m_buildText;
    QString m_troubleshootingLink;
    QString m_additionalInfoLink;
    WizardFactory m_wizardFactory;
    KIVWizard* m_mainWindow = nullptr; // never deleted: lives until process exit
    QTranslator* m_appTranslator = nullptr;
    QTranslator* m_qtTranslator = nullptr;
    QLocale m_locale;
    bool m_hasAppLock = true;
    std::optional<int> m_stopStatus;
};
