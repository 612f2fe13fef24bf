/*
 * Passes a session straight through. Connect, data, disconnect and lock requests go to the
 * manager, and writes go to the given interface unchanged, with no handshake or encryption.
 */
#include "TarsinSessionHandler.h"

#include "IMeterInterface.h"
#include "MeterInterface.h"

TarsinSessionHandler::TarsinSessionHandler(MeterInterface* manager, int deviceId, int sessionType)
    : m_manager(manager), m_deviceId(deviceId), m_sessionType(sessionType)
{
}

// Ignores its arguments and reports the connection with the device and type fixed at construction.
bool TarsinSessionHandler::Init(MeterInterface*, int, int, IMeterInterface*, IDeviceContext*)
{
    m_manager->reportConnect(m_sessionType, m_deviceId, kPayloadLength);
    return true;
}

bool TarsinSessionHandler::OnData(int deviceId, unsigned char* data, int length)
{
    m_manager->reportData(deviceId, data, length);
    return true;
}

bool TarsinSessionHandler::Write(IMeterInterface* interface, int deviceId, unsigned char* data, int length,
                                 IDeviceContext* context)
{
    return interface->writeToDevice(deviceId, data, length, context);
}

ZIVLockResult TarsinSessionHandler::Lock(int deviceId, int timeout)
{
    return m_manager->AcquireDeviceLock(deviceId, timeout);
}

void TarsinSessionHandler::Unlock(int deviceId)
{
    m_manager->FreeDeviceLock(deviceId);
}

bool TarsinSessionHandler::Detach()
{
    m_manager->reportDisconnect(m_deviceId);
    return true;
}
