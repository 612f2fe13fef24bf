// A matrix that chains two steps (2.2.13 -> 2.3.0 -> 2.4.8): the upgrading page runs
// the second step after the first report and ends on the success page after the
// last one. The test's matrix takes the place of the embedded ":/serial.reg" by being
// registered first.

#include "WizardHarness.h"

#include "ManagerHarness.h"
#include "TestEnv.h"
#include "ui/KIVWizardPage.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QResource>
#include <QTest>

using namespace wizardtest;
using namespace wizardflow;

// The embedded files register themselves when the program starts, and the first
// registered file of a name wins: take them out, put the test's matrix first, and
// bring them back behind it.
static bool registerFirst(const QString& rcc)
{
    Q_CLEANUP_RESOURCE(upgrade_resources);
    const bool registered = QResource::registerResource(rcc);
    Q_INIT_RESOURCE(upgrade_resources);
    return registered;
}

namespace {

bool registerMatrix(const QString& matrix)
{
    const QString dir = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/chainmatrix");
    QDir().mkpath(dir);
    QFile reg(dir + QStringLiteral("/serial.reg"));
    QFile qrc(dir + QStringLiteral("/chain.qrc"));
    if (!reg.open(QIODevice::WriteOnly) || !qrc.open(QIODevice::WriteOnly))
        return false;
    reg.write(matrix.toUtf8() + "\n"); // the manager drops the last character
    qrc.write("<RCC><qresource prefix=\"/\"><file>serial.reg</file></qresource></RCC>\n");
    reg.close();
    qrc.close();
    const QString rcc = dir + QStringLiteral("/chain.rcc");
    if (QProcess::execute(QStringLiteral(RYN_RCC), {QStringLiteral("-binary"), qrc.fileName(), QStringLiteral("-o"), rcc}) != 0)
        return false;
    return registerFirst(rcc);
}

} // namespace

TEST_F(WizardTest, ChainedMatrixEndsOnSuccessAfterItsLastStep)
{
    ASSERT_TRUE(registerMatrix(mgrtest::writeMatrix(
        {{"2.2.13", "2.3.0"}, {"2.3.0", "2.4.8", true, "16,17,18,6"}, {"2.4.8", "uptodate"}})));
    openWizard();
    plug("SN0001", {{"version", "2.2.13"}});
    clickNext();
    clickNext();
    ASSERT_EQ(page(), Upgrading);
    QLabel* step = wizard->page(Upgrading)->findChild<QLabel*>(QStringLiteral("stepLabel"));
    EXPECT_EQ(step->text(), "Step 1 of 2");
    EXPECT_FALSE(step->isHidden());

    ASSERT_TRUE(waitForPage(Success, 150000));
    EXPECT_EQ(sim().state("SN0001", "version"), "2.4.8");
    const QList<RecordedRequest> reports = server->requests();
    EXPECT_EQ(reports.size(), 2) << "one report per step";
    for (const RecordedRequest& report : reports)
        EXPECT_TRUE(report.body.contains("\"Success\""));
    EXPECT_FALSE(logHas("Hit the limit"));
}
