#pragma once

// What the wizard's pages need of the application object. ui owns the interface,
// so the pages never include the application core above them; the application
// implements it and registers itself at start-up. instance() is null until then.
// GUI thread, apart from buildText and logPath, which the status upload thread
// reads after start-up.

#include "deviceaccess/platform_ipc.h"

#include <QObject>
#include <QString>

class AppContext : public QObject
{
    Q_OBJECT
public:
    // The program's build text.
    static const char* const BuildText;

    static AppContext* instance();
    static void setInstance(AppContext* context);

    // BuildText once the main window has started; empty before.
    virtual QString buildText() const = 0;
    virtual QString logPath() const = 0;
    // The links of the language loaded last.
    virtual QString troubleshootingLink() const = 0;
    virtual QString additionalInfoLink() const = 0;
    // The machine-wide upgrade mutex; null when it could not be created.
    virtual platform_ipc::IPCHandle upgradeMutex() const = 0;
    // Why the upgrade mutex could not be created (its path and the reason); empty
    // when it was.
    virtual QString upgradeMutexProblem() const = 0;

    // Installs the translation of locale and keeps its links; emits
    // languagesLoaded() also when loading failed.
    virtual void loadLanguageTranslator(QString locale, QString troubleshootingLink, QString additionalInfoLink) = 0;
    // Returns after that many (scaled) seconds, handling events meanwhile; at once
    // when the program is stopping.
    virtual void waitSeconds(int seconds) = 0;

    // The program is stopping (a stop signal). Code that comes back from a modal box
    // or a wait then leaves without acting as if the user had answered, and starts
    // nothing new.
    virtual bool isStopping() const = 0;
    // isStopping() of the registered object; false without one.
    static bool stopping();

signals:
    void languagesLoaded();

protected:
    AppContext() = default;
};
