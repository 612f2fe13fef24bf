#include "UpgradeLink.h"

#include "base/QsLog.h"
#include "upgrade/FwUpdateMgr.h"

#include <QTextStream>

#include <exception>

namespace ryn {

namespace {

// Runs f on the upgrade manager (created on first use, which reads the matrix and
// may throw); false with *error when that fails.
template <typename F>
bool withManager(F f, QString* error)
{
    try {
        f(FwUpdateMgr::instance());
        return true;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    } catch (...) {
        *error = QStringLiteral("unknown exception");
    }
    return false;
}

} // namespace

bool evaluateVersionOption(const QString& version, QString* result, QString* error)
{
    return withManager(
        [&](FwUpdateMgr* manager) {
            QString text;
            QTextStream out(&text);
            manager->evaluateVersion(version, out);
            out.flush();
            *result = text;
        },
        error);
}

bool setReportSequence(int sequence, QString* error)
{
    return withManager(
        [&](FwUpdateMgr* manager) {
            manager->setSequence(sequence);
            QLOG_INFO() << "Report sequence number" << manager->getSequence();
        },
        error);
}

} // namespace ryn
