#pragma once

#include <memory>

class MeterInterface;
struct IDeviceContext;

// What an interface reports to the device manager it was made for.
class MeterInterfaceLink {
public:
    explicit MeterInterfaceLink(MeterInterface* manager) : m_manager(manager) {}

    // Registers an opened device; its id, or 0.
    int AddDevice(int interfaceId, std::shared_ptr<IDeviceContext> context);
    void OnAddDeviceReady(int deviceId);
    bool OnDeviceData(int deviceId, unsigned char* data, int length);
    bool RemoveDevice(int deviceId);
    void OnWriteComplete(int deviceId, int status, unsigned char* data);

private:
    MeterInterface* const m_manager;
};
