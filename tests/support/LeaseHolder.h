#pragma once

#include "HoldingProcess.h"

#include <string>
#include <vector>

namespace ryn::test {

// Another program that owns files and holds a read lease on each (F_SETLEASE
// F_RDLCK). An open for writing by anyone else begins to break it, and waits
// unless it is told not to. The holder does not give way: half the kernel's
// lease-break time after a break began, before the kernel would drop the lease, it
// takes its leases anew, so they stand however slow the run is. Only a file that
// somebody then holds open for writing (an open that waited for the break, let in
// by the renewal, and not closed at once) cannot be leased again: that lease is
// gone for good. holds():
// every file is leased. Missing files are made, so that the holder owns them; a
// file must not be open for writing anywhere when the lease is taken. At most 16
// files.
class LeaseHolder : public HoldingProcess
{
public:
    explicit LeaseHolder(const std::vector<std::string>& paths);
};

// Another program's lease on path is still in place: an open for writing that does
// not wait is refused. With a LeaseHolder, false means that an open for writing
// waited for its lease to break.
bool leaseStands(const std::string& path);

// The kernel's lease-break time in seconds (/proc/sys/fs/lease-break-time).
int leaseBreakSeconds();

} // namespace ryn::test
