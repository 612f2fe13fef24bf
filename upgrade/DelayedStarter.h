#pragma once

// One thread per accepted upgrade start: runs FwUpdateMgr::startUpdate with its
// wait away from the GUI thread. The record is shared, so it stays valid even when
// the manager replaces or releases its target meanwhile.

#include <QThread>

#include <memory>

class DeviceUpgradeInfo;
class FwUpdateMgr;

class DelayedStarter : public QThread
{
    Q_OBJECT
public:
    explicit DelayedStarter(FwUpdateMgr* manager);
    ~DelayedStarter() override;

    void setDevice(std::shared_ptr<DeviceUpgradeInfo> device);

protected:
    void run() override;

private:
    FwUpdateMgr* m_manager;
    std::shared_ptr<DeviceUpgradeInfo> m_device;
};
