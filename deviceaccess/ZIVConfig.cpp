/*
 * Builds the reader configurations from a fixed two-row table, keeping the rows whose session type
 * the host enabled, and hands them out as copies by position or by id, all under one mutex. Each
 * ReadInterfaces call clears the name map and the list and rebuilds both, so ids are renumbered
 * every time and lookups see only the rows chosen last.
 */
#include "ZIVConfig.h"

#include "ZIVLog.h"

#include <algorithm>

namespace {

struct InterfaceTableRow {
    char name[35];
    char transport[13];
    unsigned sessionType;
    unsigned vendorId;
    unsigned productId;
    unsigned fourth;
};

const InterfaceTableRow kInterfaceTable[] = {
    {"Tarsin", "USBHID", 1, 0x3C5D, 0x4A21, 0xFFA7},
    {"Velmora", "USBHID", 3, 0x3C5D, 0x4A27, 0xFFA7},
};

} // namespace

ZIVConfig* ZIVConfig::instance()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static ZIVConfig* config = new ZIVConfig; // never destroyed
    return config;
}

bool ZIVConfig::ReadInterfaces(const std::vector<int>& enabledTypes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.clear();
    m_configs.clear();
    for (const InterfaceTableRow& row : kInterfaceTable) {
        const int type = int(row.sessionType);
        // An empty list keeps every row; with enabled types {3} only the Velmora row is kept, and
        // it then gets id 1.
        if (!enabledTypes.empty() && std::find(enabledTypes.begin(), enabledTypes.end(), type) == enabledTypes.end())
            continue;
        // A later row with a name already taken is skipped with a warning, so the first row of
        // that name wins and ids stay consecutive.
        if (m_names.count(row.name)) {
            ZIVLog(ZIV_LOG_WARN, "ZIVConfig", "readInterfaces", "Ignoring configuration for %s, already defined",
                   row.name);
            continue;
        }
        InterfaceConfig config;
        config.name = row.name;
        config.interfaceKind = ZIV_INTERFACE_HID;
        config.hid = {ZIV_INTERFACE_HID, int(row.vendorId), int(row.productId), int(row.fourth)};
        config.sessionType = type;
        // The id is the count so far plus one, so byId's id - 1 is the position again: the second
        // row kept gets id 2 at position 1.
        config.id = int(m_configs.size()) + 1;
        m_names[row.name] = config.id;
        m_configs.push_back(config);
    }
    ZIVLog(ZIV_LOG_DEBUG, "ZIVConfig", "ReadInterfaces", "%d interfaces defined\n", int(m_configs.size()));
    m_configured = true;
    return true;
}

bool ZIVConfig::byPosition(int index, InterfaceConfig* config) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= int(m_configs.size()))
        return false;
    *config = m_configs[size_t(index)];
    return true;
}

bool ZIVConfig::byId(int id, InterfaceConfig* config) const
{
    return byPosition(id - 1, config);
}

int ZIVConfig::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_configs.size());
}

bool ZIVConfig::configured() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configured;
}
