#pragma once

// The command-line options that reach the upgrade manager. Each creates the
// manager on first use. False, with *error, when the manager (or its upgrade
// matrix) cannot be made.

#include <QString>

namespace ryn {

// The upgrade path of version through the matrix, as text.
bool evaluateVersionOption(const QString& version, QString* result, QString* error);

// Stores the sequence number that the status report carries.
bool setReportSequence(int sequence, QString* error);

} // namespace ryn
