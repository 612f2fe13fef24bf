#pragma once

// Puts a test's upgrade matrix in place of the embedded ":/serial.reg": the matrix
// is compiled into a resource file that is registered before the embedded files,
// so the manager reads it (and the small upgrade files it names).

#include <QString>

// Needs RYN_RCC (the path of Qt's rcc) where it is compiled; true when registered.
bool registerTestMatrix(const QString& matrix);
