#include "TestMatrixResource.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>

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

bool registerTestMatrix(const QString& matrix)
{
    const QString dir = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/testmatrix");
    QDir().mkpath(dir);
    QFile reg(dir + QStringLiteral("/serial.reg"));
    QFile qrc(dir + QStringLiteral("/matrix.qrc"));
    if (!reg.open(QIODevice::WriteOnly) || !qrc.open(QIODevice::WriteOnly))
        return false;
    reg.write(matrix.toUtf8() + "\n"); // the manager drops the last character
    qrc.write("<RCC><qresource prefix=\"/\"><file>serial.reg</file></qresource></RCC>\n");
    reg.close();
    qrc.close();
    // Qt maps a registered file, so each call compiles a file of its own; the one
    // before goes, or its matrix would still be found first.
    static int matrices = 0;
    static QString registered;
    const QString rcc = dir + QStringLiteral("/matrix%1.rcc").arg(++matrices);
    if (QProcess::execute(QStringLiteral(RYN_RCC),
                          {QStringLiteral("-binary"), qrc.fileName(), QStringLiteral("-o"), rcc}) != 0)
        return false;
    if (!registered.isEmpty())
        QResource::unregisterResource(registered);
    registered.clear();
    if (!registerFirst(rcc))
        return false;
    registered = rcc;
    return true;
}
