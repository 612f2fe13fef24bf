// The application object: instance, translations and layout direction, waits, and
// the main window that startWizard shows.

#include "app/Application.h"
#include "base/QsLog.h"
#include "app/QtSingleApplication.h"
#include "deviceaccess/AdvisoryLock.h"
#include "resources/RynResources.h"
#include "ui/KIVWizard.h"

#include "LogCapture.h"
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QApplication>
#include <QFrame>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

std::unique_ptr<QCoreApplication> ryn::test::createApplication(int& argc, char** argv)
{
    // The program's own id: a copy of the program started by a test finds this one.
    auto app = std::make_unique<QtSingleApplication>(QStringLiteral("001"), argc, argv);
    app->startGuard();
    return app;
}

namespace {

using ryn::test::LogCapture;

QtSingleApplication* singleApp() { return static_cast<QtSingleApplication*>(QCoreApplication::instance()); }

Application* application()
{
    rynInitResources();
    return Application::CreateInstance(singleApp());
}

} // namespace

// Runs first in its process: nothing has created the object yet.
TEST(ApplicationObject, GetInstanceBeforeCreationIsNullAndFatal)
{
    LogCapture log(QsLogging::InfoLevel);
    EXPECT_EQ(Application::GetInstance(), nullptr);
    EXPECT_TRUE(log.text().startsWith(QLatin1String("FATAL ")));
    EXPECT_TRUE(log.text().contains(QLatin1String("Application::GetInstance Using instance before it is created")));
    Application* app = application();
    EXPECT_EQ(Application::GetInstance(), app);
    EXPECT_EQ(Application::CreateInstance(nullptr), app);
    EXPECT_EQ(AppContext::instance(), app); // what the pages reach it through
    EXPECT_TRUE(app->hasAppLock());
    EXPECT_NE(app->upgradeMutex(), nullptr);
}

TEST(ApplicationObject, LayoutDirectionFollowsOnlyAnRtlTranslation)
{
    Application* app = application();
    QSignalSpy loaded(app, &Application::languagesLoaded);
    const struct {
        const char* locale;
        Qt::LayoutDirection direction;
        const char* displayName;
    } steps[] = {
        {"ar_EG", Qt::RightToLeft, "Arabic display name"},
        {"en_GB", Qt::LeftToRight, "Reader Software Update"},
        {"ar_EG", Qt::RightToLeft, "Arabic display name"},
        {"de_DE", Qt::LeftToRight, "No direction given"}, // key untranslated: not mirrored
    };
    for (const auto& s : steps) {
        app->loadLanguageTranslator(QLatin1String(s.locale), QStringLiteral("https://t"), QStringLiteral("https://a"));
        EXPECT_EQ(QGuiApplication::layoutDirection(), s.direction) << s.locale;
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), QLatin1String(s.displayName)) << s.locale;
        EXPECT_EQ(app->locale().name(), QLatin1String(s.locale)) << s.locale;
    }
    EXPECT_EQ(loaded.count(), 4);
    EXPECT_EQ(app->troubleshootingLink(), QStringLiteral("https://t"));
    EXPECT_EQ(app->additionalInfoLink(), QStringLiteral("https://a"));
}

TEST(ApplicationObject, MissingTranslationKeepsThePreviousOneAndStillSignals)
{
    Application* app = application();
    app->loadLanguageTranslator(QStringLiteral("en_GB"), QString(), QString());
    QSignalSpy loaded(app, &Application::languagesLoaded);
    LogCapture log(QsLogging::InfoLevel);
    app->loadLanguageTranslator(QStringLiteral("zz_ZZ"), QString(), QString());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Reader Software Update"));
    EXPECT_EQ(app->locale().name(), QStringLiteral("en_GB"));
    EXPECT_TRUE(log.text().contains(QLatin1String("Unable to load language zz_ZZ file ryn_zz_ZZ.qm from ")));
}

TEST(ApplicationObject, WaitSecondsKeepsHandlingEvents)
{
    Application* app = application();
    // A wait of no time returns at once: it does not even run the event loop, so a
    // timer already due has not fired.
    bool due = false;
    QTimer::singleShot(0, [&due] { due = true; });
    app->waitSeconds(0);
    EXPECT_FALSE(due) << "waitSeconds(0) waited";

    bool fired = false;
    QTimer::singleShot(50, [&fired] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    app->waitSeconds(1);
    EXPECT_GE(timer.elapsed(), 990);
    EXPECT_TRUE(fired);
    EXPECT_TRUE(due);
}

// A start that another program's advisory lock ends tells the person who started
// it in a warning box naming the file, and goes on, with status 0, once the box is
// closed. A box that does not come within seconds fails the test: every dialog is
// then rejected, so the wait ends.
TEST(ApplicationObject, AdvisoryLockHeldElsewhereIsToldInAWarningBox)
{
    Application* app = application();
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool answered = false;
    const QDeadlineTimer deadline(5000);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible() && box->button(QMessageBox::Ok)) {
            text = box->text() + QLatin1Char('\n') + box->informativeText();
            icon = box->icon();
            answered = true;
            box->button(QMessageBox::Ok)->click();
        } else if (deadline.hasExpired()) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget))
                    dialog->reject();
        }
    });
    watch.start(10);
    const int status = app->showAdvisoryLockHeld();
    ASSERT_TRUE(answered) << "no warning box with an Ok button within 5 s";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(text.contains(advisoryLockPath())) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("another program holds"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("start the wizard again"))) << qPrintable(text);
}

TEST(ApplicationObject, StartWizardShowsTheStyledFrameCentredAndActivatable)
{
    Application* app = application();
    app->startWizard(false);
    KIVWizard* window = app->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->currentId(), -1); // the pages come with the wizard itself
    EXPECT_EQ(app->buildText(), QString::fromLatin1(Application::BuildText));
    EXPECT_EQ(QCoreApplication::applicationVersion(), app->buildText());
    EXPECT_TRUE(qApp->styleSheet().contains(QLatin1String("wizardWindowFrame")));
    auto* frame = window->findChild<QFrame*>(QStringLiteral("wizardWindowFrame"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), QSize(602, 452)); // 600 x 450 inside a 1-pixel border
    EXPECT_EQ(singleApp()->activationWindow(), window);
    ASSERT_NE(window->button(KIVWizard::CancelButton), nullptr);

    window->hide();
    app->activateWindow();
    EXPECT_TRUE(window->isVisible());

    window->button(KIVWizard::CancelButton)->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST(ApplicationObject, WakeFromASecondCopyRestoresTheMinimisedWizard)
{
    Application* app = application();
    app->startWizard(false);
    KIVWizard* window = app->mainWindow();
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    QSignalSpy received(singleApp(), &QtSingleApplication::messageReceived);

    QProcess second;
    QSignalSpy finished(&second, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    second.start(QStringLiteral(RYN_WIZARD_PATH), QStringList());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("wake"));
    EXPECT_FALSE(window->isMinimized());
}
