#pragma once

#include <QString>

#include <optional>

namespace ryn::test {

// Whether another open file description holds the lock range of a lock file (bytes
// 1 to 10, the lock files' rule), as another program would see it; nothing when the
// file cannot be opened. Takes no lock itself.
std::optional<bool> lockRangeHeld(const QString& path);

} // namespace ryn::test
