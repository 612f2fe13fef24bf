/*
 * Runs FwUpdateMgr::startUpdate for one shared device record on a thread of its own. start
 * launches the thread, and the destructor joins it if it was started.
 */
#include "upgrade/DelayedStarter.h"

#include "upgrade/FwUpdateMgr.h"

#include "base/QsLog.h"

DelayedStarter::DelayedStarter(FwUpdateMgr* manager) : m_manager(manager) {}

DelayedStarter::~DelayedStarter()
{
    if (m_thread.joinable())
        m_thread.join();
}

void DelayedStarter::setDevice(std::shared_ptr<DeviceUpgradeInfo> device)
{
    m_device = std::move(device);
}

void DelayedStarter::start()
{
    m_thread = std::thread([this] { run(); });
}

void DelayedStarter::run()
{
    QLOG_DEBUG() << "Starting upgrade as a thread";
    m_manager->startUpdate(m_device);
}
