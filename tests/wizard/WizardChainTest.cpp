// A matrix with a chain of two steps (2.2.13 -> 2.3.0 -> 2.4.8) and one of three
// (2.2.9 -> 2.3.1 -> 2.3.5 -> 2.4.8): the upgrading page runs each further step after
// the report of the one before, counts the steps from the chain's first target, and
// ends on the success page after the last one.
// The test's matrix takes the place of the embedded ":/serial.reg" by being
// registered first. The manager reads its matrix once a process, so every case
// registers the same one.

#include "WizardHarness.h"

#include "ManagerHarness.h"
#include "TestMatrixResource.h"
#include "ui/KIVWizardPage.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace wizardtest;
using namespace wizardflow;

namespace {

// Every text the upgrading page's step label shows, in order ("<hidden>" while it
// is hidden), looked at every 10 ms; each step lasts seconds.
class StepLabelWatch
{
public:
    StepLabelWatch(Wizard* wizard, QLabel* label)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, wizard, label] {
            if (wizard->currentId() != Upgrading)
                return;
            const QString text = label->isHidden() ? QStringLiteral("<hidden>") : label->text();
            if (m_seen.isEmpty() || m_seen.last() != text)
                m_seen << text;
        });
        m_timer.start(10);
    }
    QString seen() const { return m_seen.join(QStringLiteral(" | ")); }

private:
    QTimer m_timer;
    QStringList m_seen;
};

const char* const kLaterLanguages = "16,17,18,6"; // what the first step's script sets

QString chainMatrix()
{
    return mgrtest::writeMatrix({{"2.2.13", "2.3.0"},
                                 {"2.3.0", "2.4.8", true, kLaterLanguages},
                                 {"2.2.9", "2.3.1"},
                                 {"2.3.1", "2.3.5", true, kLaterLanguages},
                                 {"2.3.5", "2.4.8", true, kLaterLanguages},
                                 {"2.4.8", "uptodate"}});
}

} // namespace

TEST_F(WizardTest, ChainedMatrixEndsOnSuccessAfterItsLastStep)
{
    ASSERT_TRUE(registerTestMatrix(chainMatrix()));
    openWizard();
    plug("SN0001", {{"version", "2.2.13"}});
    clickNext();
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    QLabel* step = wizard->page(Upgrading)->findChild<QLabel*>(QStringLiteral("stepLabel"));
    EXPECT_EQ(step->text(), "Step 1 of 2");
    EXPECT_FALSE(step->isHidden());
    StepLabelWatch watch(wizard.get(), step);

    ASSERT_TRUE(waitForPage(Success, 150000));
    EXPECT_EQ(watch.seen(), "Step 1 of 2 | Step 2 of 2");
    EXPECT_EQ(sim().state("SN0001", "version"), "2.4.8");
    const QList<RecordedRequest> reports = server->requests();
    EXPECT_EQ(reports.size(), 2) << "one report per step";
    for (const RecordedRequest& report : reports)
        EXPECT_TRUE(report.body.contains("\"Success\""));
    EXPECT_FALSE(logHas("Hit the limit"));
}

TEST_F(WizardTest, ThreeStepChainCountsFromItsFirstTarget)
{
    ASSERT_TRUE(registerTestMatrix(chainMatrix()));
    openWizard();
    plug("SN0001", {{"version", "2.2.9"}});
    clickNext();
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    StepLabelWatch watch(wizard.get(), wizard->page(Upgrading)->findChild<QLabel*>(QStringLiteral("stepLabel")));

    ASSERT_TRUE(waitForPage(Success, 220000));
    EXPECT_EQ(watch.seen(), "Step 1 of 3 | Step 2 of 3 | Step 3 of 3");
    EXPECT_EQ(sim().state("SN0001", "version"), "2.4.8");
    EXPECT_EQ(server->requests().size(), 3) << "one report per step";
}
