#pragma once

// The command-line options that reach the upgrade manager. Each creates the
// manager on first use. False, with *error, when the manager (or its upgrade
// matrix) cannot be made.

#include <QString>

namespace ryn {

// The upgrade path of version through the matrix, as text.
bool evaluateVersionOption(const QString& version, QString* result, QString* error);

// Stores the sequence number in the upgrade manager and logs what it holds.
bool setReportSequence(int sequence, QString* error);

} // namespace ryn
