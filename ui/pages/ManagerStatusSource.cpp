/*
 * Builds a callable that assembles a fresh StatusSnapshot each time it runs. The snapshot holds
 * the manager's causes, events, times, versions and start settings, the reader being reported, the
 * transport's section records, the computer's facts, and the application's build text and log
 * path. Fields whose source is absent (no report device, no transport, a failed OS version query,
 * no application context) keep their defaults.
 */
#include "ManagerStatusSource.h"

#include "ui/AppContext.h"
#include "base/SystemUtils.h"
#include "transport/FWUpdateLib.h"
#include "upgrade/DeviceUpgradeInfo.h"
#include "upgrade/FwUpdateMgr.h"

#include <QSysInfo>

#include <cstring>

namespace {

void fillReader(const FwUpdateMgr& manager, StatusSnapshot& s)
{
    const FwUpdateMgr::DeviceInfoPtr device = manager.getReportDevice();
    if (!device)
        return;
    s.reader = StatusReaderRecord{device->serialNumber, device->regExp,     device->destination,
                                  device->scriptName,   device->scriptText, device->imageName};
}

// The process-wide transport keeps the section records of the last firmware update.
void fillSections(StatusSnapshot& s)
{
    // Each record pointer is checked separately, so a transport with only some records fills only
    // those fields.
    CUpdateProdMgr* lib = CreateFWUpdateLib(nullptr, nullptr);
    if (!lib)
        return;
    StatusFlashSections& out = s.sections;
    out.count = lib->getSectionCount();
    if (const char* names = lib->getSectionNames())
        out.names = QByteArray(names, 3 * 128);
    if (const uint32_t* crcs = lib->getReaderCrcs())
        out.readerCrcs.assign(crcs, crcs + 3);
    // The records are read as consecutive triples, one triple per image section.
    if (const uint32_t* records = lib->getImageSectionRecords()) {
        for (int i = 0; i < 3; ++i)
            out.imageSections.push_back({records[3 * i], records[3 * i + 1], records[3 * i + 2]});
    }
    if (const unsigned char* header = lib->getReaderUiHeader())
        out.uiDataHeader = QByteArray(reinterpret_cast<const char*>(header), 116);
    // A section index with no transfer info leaves its entry at its default.
    for (int i = 0; i < 4; ++i) {
        if (const stTransfer_info* t = lib->getSectionTransferInfo(i))
            out.transfer[i] = {static_cast<quint32>(t->chunkCount), t->totalMs, t->longestMs};
    }
}

void fillComputer(StatusSnapshot& s)
{
    s.computer.osName = osName();
    s.computer.is32Bit = is32BitOs();
    unsigned major = 0, minor = 0, third = 0;
    // The version is set only when osVersion succeeds.
    if (osVersion(major, minor, third))
        s.computer.osVersion = std::array<unsigned, 3>{major, minor, third};
    s.computer.cpuArchitecture = QSysInfo::currentCpuArchitecture();
}

} // namespace

StatusSnapshotSource managerStatusSource(FwUpdateMgr* manager, std::optional<int> swCauseOverride)
{
    // manager and the override are captured by copy, so the manager pointer must stay valid for
    // every call of the returned callable.
    return [manager, swCauseOverride] {
        StatusSnapshot s;
        // value_or evaluates its argument first, so getSwCause is called even when the override is
        // used; with an override of 2 the cause is 2, without one it is the manager's.
        s.swCause = swCauseOverride.value_or(manager->getSwCause());
        s.fwCause = manager->getFwCause();
        s.swCauseText = swCauseText(s.swCause);
        s.fwCauseText = fwCauseText(s.fwCause);
        s.events = manager->getEvents();
        s.possibleIssue = manager->getPossibleIssue();
        s.startTime = manager->getStartTime();
        s.endTime = manager->getEndTime();
        s.oldVersion = manager->getOldVersion();
        s.newVersion = manager->getNewVersion();
        s.startUom = manager->getStartUom();
        s.startMarket = manager->getStartMarket();
        s.startLanguage = manager->getStartLanguage();
        fillReader(*manager, s);
        fillSections(s);
        fillComputer(s);
        if (const AppContext* app = AppContext::instance()) {
            s.buildText = app->buildText();
            // An unset build text falls back to the compiled-in one, as in the service dialog.
            if (s.buildText.isEmpty())
                s.buildText = QString::fromLatin1(AppContext::BuildText);
            s.logFilePath = app->logPath();
        }
        return s;
    };
}
