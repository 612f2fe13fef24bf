// The wizard frame and page base, shown offscreen.

#include "ui/KIVWizard.h"
#include "ui/KIVWizardPage.h"

#include "LogCapture.h"
#include "TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

std::unique_ptr<QCoreApplication> ryn::test::createApplication(int& argc, char** argv)
{
    // A QApplication, not a bare QCoreApplication, because the tests create widgets.
    return std::make_unique<QApplication>(argc, argv);
}

namespace {

using B = KIVWizard;

using ryn::test::LogCapture;

// A page whose overrides are driven by public fields. It counts initializePage and cleanupPage
// calls so tests can check when the wizard makes them.
class TestPage : public KIVWizardPage
{
public:
    // Returned from initializePage; true makes the wizard move straight past this page, as the
    // move-on test shows.
    bool moveOnAtInit = false;
    bool valid = true;
    bool complete = true;
    int forcedNextId = 0; // 0: the default
    int initialized = 0;
    int cleanedUp = 0;

    bool initializePage() override { ++initialized; return moveOnAtInit; }
    void cleanupPage() override { ++cleanedUp; }
    bool validatePage() override { return valid; }
    bool isComplete() const override { return complete; }
    // A non-zero forcedNextId overrides the base result, for example -2 to leave the next page
    // unknown.
    int nextId() const override { return forcedNextId ? forcedNextId : KIVWizardPage::nextId(); }
};

struct Frame {
    KIVWizard wizard{nullptr, Qt::FramelessWindowHint};
    QList<TestPage*> pages;

    explicit Frame(int count)
    {
        for (int i = 0; i < count; ++i) {
            pages.append(new TestPage);
            // addPage must return consecutive ids from 0, so pages[i] is the page with id i.
            EXPECT_EQ(wizard.addPage(pages.last()), i);
        }
        // CustomButton1 and CustomButton2 are left out of this layout, so button() returns null
        // for them until a later layout adds one.
        wizard.setButtonLayout({B::HelpButton, B::Stretch, B::BackButton, B::NextButton, B::CancelButton,
                                B::FinishButton, B::CloseButton});
    }
    QPushButton* button(B::KIVWizardButton id) const { return wizard.button(id); }
    // Visible and enabled, as the user sees it.
    QString state(B::KIVWizardButton id) const
    {
        QPushButton* b = button(id);
        if (!b)
            return QStringLiteral("absent");
        // isHidden reflects the button's own hidden flag, so it answers correctly even before the
        // wizard is shown.
        if (b->isHidden())
            return QStringLiteral("hidden");
        return b->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
    }
};

void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    // Move events carry no triggering button, while press and release name the left button.
    // buttons gives the held state that the drag checks read.
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST(KIVWizard, ShownOffscreenWithItsButtonRowAndBanner)
{
    Frame f(3);
    f.wizard.show();
    ASSERT_TRUE(f.wizard.isVisible());
    EXPECT_EQ(f.wizard.currentId(), 0);
    EXPECT_EQ(f.pages[0]->initialized, 1);
    EXPECT_EQ(f.button(B::BackButton)->text(), QStringLiteral("< Back"));
    EXPECT_EQ(f.button(B::NextButton)->text(), QStringLiteral("Next >"));
    EXPECT_EQ(f.button(B::CancelButton)->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.button(B::CustomButton1), nullptr);
    const QStringList first = {f.state(B::HelpButton), f.state(B::BackButton), f.state(B::NextButton),
                               f.state(B::CancelButton), f.state(B::FinishButton)};
    EXPECT_EQ(first, (QStringList{"enabled", "hidden", "enabled", "enabled", "hidden"}));

    // Two clicks reach the third page, which is final without setFinal being called.
    f.button(B::NextButton)->click();
    f.button(B::NextButton)->click();
    EXPECT_EQ(f.wizard.currentId(), 2); // the last page is final
    const QStringList last = {f.state(B::BackButton), f.state(B::NextButton), f.state(B::CancelButton),
                              f.state(B::FinishButton)};
    EXPECT_EQ(last, (QStringList{"hidden", "hidden", "hidden", "enabled"}));

    QPixmap image(10, 10);
    image.fill(Qt::blue);
    f.wizard.setBanner(image, QStringLiteral("Banner text"));
    auto* banner = f.wizard.findChild<QLabel*>(QStringLiteral("topImageLabel"));
    ASSERT_NE(banner, nullptr);
    // The 10x10 source is scaled to the banner's 600x40 size.
    EXPECT_EQ(banner->pixmap(Qt::ReturnByValue).size(), QSize(600, 40));
}

TEST(KIVWizard, NextAndBackFollowThePagesIds)
{
    const struct {
        const char* name;
        int forcedNextId;
        bool complete;
        bool final;
        bool close;
        QStringList expected; // back, next, cancel, finish, close
    } cases[] = {
        {"next page known", 0, true, false, false, {"enabled", "enabled", "enabled", "hidden", "absent-or-as-is"}},
        {"next page not yet known", -2, true, false, false, {"enabled", "disabled", "enabled", "hidden", "absent-or-as-is"}},
        {"incomplete page", 0, false, false, false, {"enabled", "disabled", "enabled", "hidden", "absent-or-as-is"}},
        {"final page with close", 0, false, true, true, {"hidden", "hidden", "hidden", "absent-or-as-is", "disabled"}},
        {"final page with finish", 0, true, true, false, {"hidden", "hidden", "hidden", "enabled", "absent-or-as-is"}},
    };
    // Each row sets the state of page 1 and checks the five buttons. "absent-or-as-is" marks a
    // button that the row does not check.
    for (const auto& c : cases) {
        // A fresh wizard for each row, so one row's page flags cannot carry into the next.
        Frame f(4);
        f.wizard.show();
        f.button(B::NextButton)->click(); // page 1: Back leads to page 0
        TestPage* page = f.pages[1];
        page->forcedNextId = c.forcedNextId;
        page->complete = c.complete;
        page->setFinal(c.final);
        page->setClose(c.close);
        // Button states are recomputed explicitly after the page's fields change.
        f.wizard.updateButtons();
        const QStringList ids = {f.state(B::BackButton), f.state(B::NextButton), f.state(B::CancelButton),
                                 f.state(B::FinishButton), f.state(B::CloseButton)};
        for (int i = 0; i < ids.size(); ++i) {
            if (c.expected[i] != QLatin1String("absent-or-as-is")) {
                EXPECT_EQ(ids[i], c.expected[i]) << c.name << " button " << i;
            }
        }
    }
}

TEST(KIVWizard, NextRunsOnWhilePagesAskToMoveOnAndBackCleansUp)
{
    Frame f(4);
    // Page 1 returns true from initializePage, so one Next click passes it and lands on page 2,
    // while the history still records page 1.
    f.pages[1]->moveOnAtInit = true;
    f.wizard.show();
    f.button(B::NextButton)->click();
    EXPECT_EQ(f.wizard.currentId(), 2); // page 1 moved on at once
    EXPECT_EQ(f.wizard.previousIndex(), 1);
    EXPECT_EQ(f.pages[2]->prevId(), 1);

    f.pages[2]->valid = false;
    f.button(B::NextButton)->click();
    EXPECT_EQ(f.wizard.currentId(), 2); // an invalid page is kept

    // Back cleans up page 2 and returns to its recorded previous page, 1, not to page 0.
    f.button(B::BackButton)->click();
    EXPECT_EQ(f.pages[2]->cleanedUp, 1);
    EXPECT_EQ(f.wizard.currentId(), 1);
}

TEST(KIVWizard, ButtonSignalsFinishCloseAndRestart)
{
    Frame f(2);
    QSignalSpy clicked(&f.wizard, &KIVWizard::wizardButtonClicked);
    f.wizard.show();
    f.button(B::NextButton)->click();
    EXPECT_EQ(clicked.count(), 1);

    // Page 1 now shows Close. With valid set to false, the click is emitted but the dialog is not
    // accepted.
    f.pages[1]->setClose(true);
    f.pages[1]->valid = false;
    f.wizard.updateButtons();
    clicked.clear();
    f.button(B::CloseButton)->click();
    EXPECT_EQ(clicked.count(), 1); // not valid: emitted once, the dialog stays
    EXPECT_TRUE(f.wizard.isVisible());

    f.pages[1]->valid = true;
    clicked.clear();
    f.button(B::CloseButton)->click();
    EXPECT_EQ(clicked.count(), 2); // before and after accept()
    EXPECT_EQ(f.wizard.result(), QDialog::Accepted);
    // The first signal argument is the button id, read back as a KIVWizardButton through its
    // meta-type registration.
    EXPECT_EQ(clicked.at(0).at(0).value<KIVWizard::KIVWizardButton>(), B::CloseButton);

    // With only CustomButton2 in the layout, clicking it restarts at page 0: page 0 is initialised
    // again and page 1 is not cleaned up.
    f.wizard.setButtonLayout({B::CustomButton2});
    f.wizard.show();
    clicked.clear();
    const int startInits = f.pages[0]->initialized;
    f.wizard.button(B::CustomButton2)->click();
    EXPECT_EQ(clicked.count(), 0); // restart emits nothing
    EXPECT_EQ(f.wizard.currentId(), 0);
    EXPECT_EQ(f.pages[0]->initialized, startInits + 1);
    EXPECT_EQ(f.pages[1]->cleanedUp, 0);
}

TEST(KIVWizard, SetButtonTextForAnAbsentButtonOnlyLogs)
{
    Frame f(1);
    f.wizard.setButtonLayout({B::NextButton});
    // Capture starts after the layout change, so only the setButtonText lines are counted.
    LogCapture log;
    f.wizard.setButtonText(B::CancelButton, QStringLiteral("Cancel it"));
    f.wizard.setButtonText(B::Stretch, QStringLiteral("x"));
    f.wizard.setButtonText(B::NextButton, QStringLiteral("Onwards"));
    // Cancel is not in the layout and Stretch is not a button, so exactly two of the calls log;
    // the third renames Next.
    EXPECT_EQ(log.text().count(QLatin1String("No matching button for id")), 2);
    // Checks the level of the first captured line.
    EXPECT_TRUE(log.text().startsWith(QLatin1String("DEBUG")));
    EXPECT_EQ(f.button(B::NextButton)->text(), QStringLiteral("Onwards"));
    EXPECT_NE(QMetaType::type("KIVWizard::KIVWizardButton"), QMetaType::UnknownType);
}

TEST(KIVWizard, SecondShowDoesNotReinitialiseTheStartPage)
{
    Frame f(2);
    f.wizard.show();
    f.wizard.hide();
    f.wizard.show();
    EXPECT_EQ(f.pages[0]->initialized, 1);
}

TEST(KIVWizard, DraggingStartsOnlyOnTheBannerWithTheLeftButton)
{
    Frame f(1);
    f.wizard.setMoveEnabled(true);
    f.wizard.show();
    f.wizard.move(100, 100);
    auto* banner = f.wizard.findChild<QLabel*>(QStringLiteral("topImageLabel"));

    // WA_UnderMouse is set by hand to decide whether the banner counts as hovered.
    banner->setAttribute(Qt::WA_UnderMouse, false);
    // A press at y=300, away from the banner, with the banner not under the mouse, so the drag
    // that follows must not move the window.
    sendMouse(&f.wizard, QEvent::MouseButtonPress, {20, 300}, Qt::LeftButton);
    sendMouse(&f.wizard, QEvent::MouseMove, {40, 330}, Qt::LeftButton);
    EXPECT_EQ(f.wizard.pos(), QPoint(100, 100));
    sendMouse(&f.wizard, QEvent::MouseButtonRelease, {40, 330}, Qt::NoButton);

    banner->setAttribute(Qt::WA_UnderMouse, true);
    sendMouse(&f.wizard, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton);
    sendMouse(&f.wizard, QEvent::MouseMove, {50, 30}, Qt::NoButton); // button up: no move
    EXPECT_EQ(f.wizard.pos(), QPoint(100, 100));
    sendMouse(&f.wizard, QEvent::MouseMove, {50, 30}, Qt::LeftButton);
    // The move is the distance from the press point: (50,30) minus (20,10) is (30,20), added to
    // (100,100).
    EXPECT_EQ(f.wizard.pos(), QPoint(130, 120));
    sendMouse(&f.wizard, QEvent::MouseButtonRelease, {50, 30}, Qt::NoButton);
    sendMouse(&f.wizard, QEvent::MouseMove, {60, 40}, Qt::LeftButton);
    EXPECT_EQ(f.wizard.pos(), QPoint(130, 120)); // released: dragging over
}
