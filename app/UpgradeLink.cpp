#include "UpgradeLink.h"

#include "ConfigFile.h"

#ifdef RYN_HAVE_UPGRADE
#include "upgrade/FwUpdateMgr.h"

#include <QTextStream>

#include <exception>
#endif

namespace ryn {

#ifdef RYN_HAVE_UPGRADE

namespace {
FwUpdateMgr* upgradeManager()
{
    static FwUpdateMgr* manager = nullptr;
    if (!manager) {
        manager = FwUpdateMgr::instance(); // throws when the matrix cannot be read
        manager->applySequentialUpgradesSetting(
            ConfigFile::instance()->value(QStringLiteral("AllowSequentialUpgrades")));
    }
    return manager;
}
} // namespace

bool evaluateVersionOption(const QString& version, QString* result, QString* error)
{
    try {
        QString text;
        QTextStream out(&text);
        upgradeManager()->evaluateVersion(version, out);
        out.flush();
        *result = text;
        return true;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        *error = QStringLiteral("unknown exception");
        return false;
    }
}

bool setReportSequence(int sequence, QString* error)
{
    try {
        upgradeManager()->setSequence(sequence);
        return true;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        *error = QStringLiteral("unknown exception");
        return false;
    }
}

#else

bool evaluateVersionOption(const QString&, QString*, QString* error)
{
    *error = QStringLiteral("this build has no upgrade manager");
    return false;
}

bool setReportSequence(int, QString* error)
{
    *error = QStringLiteral("this build has no upgrade manager");
    return false;
}

#endif

} // namespace ryn
