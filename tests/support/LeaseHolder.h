#pragma once

#include "HoldingProcess.h"

#include <string>
#include <vector>

namespace ryn::test {

// Another program that owns files and holds a read lease on each (F_SETLEASE
// F_RDLCK), ignoring the signal that asks it to break them: an open for writing by
// anyone else then waits the kernel's lease-break time (45 s by default) unless it
// is told not to wait. holds(): every file is leased. Missing files are made, so
// that the holder owns them; a file must not be open for writing anywhere when the
// lease is taken.
class LeaseHolder : public HoldingProcess
{
public:
    explicit LeaseHolder(const std::vector<std::string>& paths);
};

// Another program's lease on path is still in place: an open for writing that does
// not wait is refused. An open that had waited for the lease to break (the kernel's
// lease-break time, 45 s by default) would have seen it go.
bool leaseStands(const std::string& path);

} // namespace ryn::test
