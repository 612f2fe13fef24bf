#pragma once

#include "ZIVInterface.h"

class IMeterInterface;
class MeterInterface;
struct IDeviceContext;

// One session per opened reader, made by the device manager's event thread
// according to the reader family's session type. Init and Detach run on the
// event thread, OnData on the I/O thread, Write/Lock/Unlock on host threads.
class ISessionHandler {
public:
    virtual ~ISessionHandler() = default;
    virtual bool Init(MeterInterface* manager, int deviceId, int sessionType, IMeterInterface* interface,
                      IDeviceContext* context) = 0;
    virtual bool OnData(int deviceId, unsigned char* data, int length) = 0;
    virtual bool Write(IMeterInterface* interface, int deviceId, unsigned char* data, int length,
                       IDeviceContext* context) = 0;
    virtual ZIVLockResult Lock(int deviceId, int timeout) = 0;
    virtual void Unlock(int deviceId) = 0;
    virtual bool Detach() = 0;
    // The reader is being removed: end a Lock waiting on it at once. Called on the
    // event thread before the calls in flight are awaited and Detach follows;
    // reports nothing.
    virtual void OnRemoved() {}
};
