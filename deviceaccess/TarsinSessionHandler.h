#pragma once

#include "ISessionHandler.h"

// The pass-through session (type 1): reports go up and down unchanged.
// Its fields are set at construction, before other threads can reach it.
class TarsinSessionHandler : public ISessionHandler {
public:
    TarsinSessionHandler(MeterInterface* manager, int deviceId, int sessionType);

    bool Init(MeterInterface* manager, int deviceId, int sessionType, IMeterInterface* interface,
              IDeviceContext* context) override;
    bool OnData(int deviceId, unsigned char* data, int length) override;
    bool Write(IMeterInterface* interface, int deviceId, unsigned char* data, int length,
               IDeviceContext* context) override;
    ZIVLockResult Lock(int deviceId, int timeout) override;
    void Unlock(int deviceId) override;
    bool Detach() override;

    static const int kPayloadLength = 62;

private:
    MeterInterface* const m_manager;
    const int m_deviceId;
    const int m_sessionType;
};
