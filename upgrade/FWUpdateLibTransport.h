#pragma once

// The manager's transport interface over a transport facade object.

#include "upgrade/UpgradeTransport.h"

#include <memory>

class FWUpdateLib;

// The transport keeps `lib` alive as long as it lives.
std::shared_ptr<UpgradeTransport> makeFWUpdateLibTransport(std::shared_ptr<FWUpdateLib> lib);
