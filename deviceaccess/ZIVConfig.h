#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Which reader families the layer looks for: a built-in table of two rows,
// selected by the session types the host enabled.

enum { ZIV_INTERFACE_HID = 1 };

struct HIDConfigBlock {
    int kind;      // 1 = HID
    int vendorId;
    int productId;
    int fourth;    // carried, read by nobody
};

struct InterfaceConfig {
    const char* name;
    int interfaceKind; // 1 = HID
    HIDConfigBlock hid;
    int sessionType;
    int id;            // position among the selected rows + 1
};

// Threads: ReadInterfaces runs on the host's thread that starts the layer; the
// lookups run on any thread. A mutex guards the list; configurations are
// handed out as copies.
class ZIVConfig {
public:
    static ZIVConfig* instance();

    // Rebuilds the configurations from the table: every row when the list is
    // empty, else the rows whose session type is in it. Always true.
    bool ReadInterfaces(const std::vector<int>& enabledTypes);

    // By 0-based position / 1-based id; false when out of range.
    bool byPosition(int index, InterfaceConfig* config) const;
    bool byId(int id, InterfaceConfig* config) const;
    int count() const;
    bool configured() const;

private:
    mutable std::mutex m_mutex;
    bool m_configured = false;
    std::map<std::string, int> m_names;
    std::vector<InterfaceConfig> m_configs;
};
