#pragma once

#include "ZIVInterface.h"

#include <string>

struct InterfaceConfig;
class MeterInterfaceLink;

// An interface's own per-device state, handed back to it on every call. Owned
// jointly (shared_ptr) by the interface's tables and the device record.
struct IDeviceContext {
    virtual ~IDeviceContext() = default;
};

// A device transport (one per interface configuration).
class IMeterInterface {
public:
    virtual ~IMeterInterface() = default;
    virtual bool initInterface(const InterfaceConfig& configuration, MeterInterfaceLink* link) = 0;
    virtual bool start() = 0;
    virtual bool StopInterface() = 0;
    virtual bool startRead(IDeviceContext* context) = 0;
    virtual bool writeToDevice(int id, unsigned char* data, int length, IDeviceContext* context) = 0;
    // Whether the device is open here: false from the moment its removal (or the
    // interface's stop) begins.
    virtual bool isOpen(int id) = 0;
    virtual ZIVLockResult lockDevice(int id, IDeviceContext* context, int timeout) = 0;
    virtual bool unlockDevice(int id, IDeviceContext* context) = 0;
    // The name of the device's lock file; empty for a transport without one.
    virtual std::string lockName(IDeviceContext*) const { return {}; }
    // Whether the device was closed after a failed read or write while it stays
    // attached to its bus (until the transport sees it leave, or stops).
    virtual bool stillPlugged(int) { return false; }
};
