#pragma once

// The wizard's page-flow policy as a pure function: which page follows from the
// upgrade status, the current page and the number of readers attached. The
// Wizard applies the result (status change, process exit); tests call it directly.

#include <functional>

namespace wizardflow {

// Page ids: the order in which the wizard adds its pages.
enum PageId {
    Welcome = 0,
    Connect = 1,
    Ready = 2,
    Upgrading = 3,
    Success = 4,
    Failure = 5,
    Uptodate = 6,
    AutoUpgrading = 7,
};

// Upgrade status values that the pages set and the flow reads.
enum Status {
    Normal = 0,
    Incompatible = 1,
    Succeeded = 2,
    Failed = 3,
    UpToDate = 4,
    BackToWelcome = 5,
    BadCountry = 6,
};

// No next page (Next hidden) and a next page not reachable yet (Next disabled).
constexpr int kNoPage = -1;
constexpr int kBlocked = -2;

// What choosing the one attached reader as the upgrade target found.
enum class TargetVerdict { Upgradable, Incompatible, Gone };

struct Step {
    int next = kNoPage;
    int status = Normal;        // the status afterwards
    bool exitProcess = false;   // Next on the automatic page ends the process
    bool unknownPage = false;   // the current page has no rule
};

// pickTarget is called only on the Ready page with exactly one reader: it makes
// that reader the target and says whether it can be upgraded.
Step nextStep(int status, int currentPage, int readers, const std::function<TargetVerdict()>& pickTarget);

} // namespace wizardflow
