// The transport's one contact with the device access layer: its C entry points
// behind CSerialHidMgr::DevicePort.

#include "CSerialHidMgr.h"

#include <mutex>

#ifdef RYN_HAVE_ZIV
#include "ZIVInterface.h"
#include "deviceaccess/AdvisoryLock.h"
#endif

namespace {

#ifdef RYN_HAVE_ZIV
int startDeviceLayer(bool useResourceLocks)
{
    ZIVSetLogCallback(&CSerialHidMgr::zivLogCallback);
    ZIVInterface::DisableRynAdvisoryCheck();
    ZIVSetReaderTroubleCallback(&CSerialHidMgr::cbReaderTrouble);
    static std::once_flag sessionTypes; // the layer's list only grows
    std::call_once(sessionTypes, [] { ZIVSetSessionTypes(1, 4, 2, 0); });
    return ZIVInterface::StartZIVInterface(&CSerialHidMgr::cbConnect, &CSerialHidMgr::cbDisconnect,
                                           &CSerialHidMgr::cbReadComplete, &CSerialHidMgr::cbError,
                                           &CSerialHidMgr::cbWriteComplete, useResourceLocks);
}

#endif

} // namespace

CSerialHidMgr::DevicePort CSerialHidMgr::defaultDevicePort()
{
    DevicePort port;
#ifdef RYN_HAVE_ZIV
    port.start = &startDeviceLayer;
    port.stop = [] { StopZIVInterface(); };
    port.write = [](int id, unsigned char* data, int length) { return ZIVWriteToDevice(id, data, length); };
    port.lockDirExists = &lockDirExists;
#endif
    return port;
}
