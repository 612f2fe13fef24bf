#include "WizardFlow.h"

namespace wizardflow {

namespace {

Step to(int page, int status) { return Step{page, status, false, false}; }

// The Ready page decides afresh at every refresh: an incompatible verdict from an
// earlier reader must not stick to the one plugged in now.
Step fromReady(int readers, const std::function<TargetVerdict()>& pickTarget)
{
    if (readers != 1)
        return to(Connect, Normal);
    switch (pickTarget ? pickTarget() : TargetVerdict::Gone) {
    case TargetVerdict::Upgradable: return to(Upgrading, Normal);
    case TargetVerdict::Incompatible: return to(Failure, Incompatible);
    case TargetVerdict::Gone: break;
    }
    return to(Connect, Normal);
}

} // namespace

Step nextStep(int status, int currentPage, int readers, const std::function<TargetVerdict()>& pickTarget)
{
    if (currentPage == Ready && (status == Normal || status == Incompatible))
        return fromReady(readers, pickTarget);
    switch (status) {
    case Failed: return to(Failure, status);
    case Succeeded: return to(Success, status);
    case BackToWelcome: return to(Welcome, status);
    case UpToDate: return to(Uptodate, status);
    case Incompatible:
    case BadCountry: return to(Failure, status);
    default: break;
    }
    if (currentPage == Connect && readers != 1)
        return to(kBlocked, status);
    switch (currentPage) {
    case Welcome: return to(readers >= 1 ? Ready : Connect, status);
    case Connect: return to(Ready, status);
    // Without an outcome: the start was refused, for want of a reader (it left
    // after the Ready page chose it) or for another reason.
    case Upgrading: return to(readers == 0 ? Connect : Failure, status);
    case AutoUpgrading: return Step{kNoPage, status, true, false};
    case Failure: return to(Failure, status);
    case Uptodate: return to(Uptodate, status);
    default: break;
    }
    return Step{kNoPage, status, false, true};
}

} // namespace wizardflow
