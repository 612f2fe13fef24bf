#include "upgrade/DelayedStarter.h"

#include "upgrade/FwUpdateMgr.h"

#include "QsLog.h"

DelayedStarter::DelayedStarter(FwUpdateMgr* manager) : m_manager(manager) {}

DelayedStarter::~DelayedStarter()
{
    // Never destroy a running thread: the manager wakes its wait before this.
    wait();
}

void DelayedStarter::setDevice(std::shared_ptr<DeviceUpgradeInfo> device)
{
    m_device = std::move(device);
}

void DelayedStarter::run()
{
    QLOG_DEBUG() << "Starting upgrade as a thread";
    m_manager->startUpdate(m_device);
}
