/*
 * Constructs and copies the reader record and checks for the firmware versions that need the
 * op-amp value. The copy constructor gives the copy a fresh QObject base and copies the fields one
 * by one.
 */
#include "DeviceUpgradeInfo.h"

namespace {

// Ends with an empty entry, which stops the walk.
const char* const kKnownVersions[] = {"2.1.2", "2.2.9", ""};

} // namespace

DeviceUpgradeInfo::DeviceUpgradeInfo(int id) : deviceId(id) {}

DeviceUpgradeInfo::DeviceUpgradeInfo(const DeviceUpgradeInfo& o)
    : QObject(),
      deviceId(o.deviceId),
      initialUom(o.initialUom),
      regExp(o.regExp),
      language(o.language),
      rowLanguages(o.rowLanguages),
      scriptLanguages(o.scriptLanguages),
      rowMarkets(o.rowMarkets),
      destination(o.destination),
      imageName(o.imageName),
      scriptName(o.scriptName),
      imageDigestName(o.imageDigestName),
      version(o.version),
      brandName(o.brandName),
      uom(o.uom),
      mandatory(o.mandatory),
      chained(o.chained),
      upgradable(o.upgradable),
      upToDate(o.upToDate),
      forced(o.forced),
      knownVersion(o.knownVersion),
      steps(o.steps),
      image(o.image),
      bootloader(o.bootloader),
      scriptText(o.scriptText),
      serialNumber(o.serialNumber),
      lockName(o.lockName)
{
}

DeviceUpgradeInfo::~DeviceUpgradeInfo() = default;

bool isKnownVersion(const QString& version)
{
    // An empty version is refused before the walk, so it can never match the terminating empty
    // entry.
    if (version.isEmpty())
        return false;
    // The walk stops at the empty entry. For example, "2.2.9" matches the second entry, while
    // "2.2" reaches the end and returns false.
    for (const char* known : kKnownVersions) {
        if (!*known)
            break;
        if (version == QLatin1String(known))
            return true;
    }
    return false;
}
