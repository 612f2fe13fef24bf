#include "UpgradeResources.h"

#include <QtGlobal>

#include <mutex>

// The resources live in a static library: naming their init function here is what
// makes the linker keep them.
static void registerUpgradeResources()
{
    Q_INIT_RESOURCE(upgrade_resources);
}

namespace ryn {

void initUpgradeResources()
{
    static std::once_flag once;
    std::call_once(once, registerUpgradeResources);
}

} // namespace ryn
