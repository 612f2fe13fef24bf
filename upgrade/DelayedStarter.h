#pragma once

// One thread per accepted upgrade start: runs FwUpdateMgr::startUpdate with its
// wait away from the GUI thread. The record is shared, so it stays valid even when
// the manager replaces or releases its target meanwhile. The destructor waits for
// the thread: a starter is never destroyed while it runs.

#include <memory>
#include <thread>

class DeviceUpgradeInfo;
class FwUpdateMgr;

class DelayedStarter
{
public:
    explicit DelayedStarter(FwUpdateMgr* manager);
    ~DelayedStarter();
    DelayedStarter(const DelayedStarter&) = delete;
    DelayedStarter& operator=(const DelayedStarter&) = delete;

    void setDevice(std::shared_ptr<DeviceUpgradeInfo> device);
    void start();

private:
    void run();

    FwUpdateMgr* m_manager;
    std::shared_ptr<DeviceUpgradeInfo> m_device;
    std::thread m_thread;
};
