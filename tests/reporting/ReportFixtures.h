#pragma once

// Snapshots of finished attempts as the upgrade manager would hand them over, and
// the one-outcome check of the uploaders.

#include "StatusSnapshot.h"

#include <QString>

#include <optional>

class QSignalSpy;

// A file under the test's private folder, written whole; returns its path.
QString writeTestFile(const QString& name, const QByteArray& bytes);

// A Computer part that does not depend on the machine running the test.
StatusComputer fixedComputer();

// The section data the transport holds after a new-style firmware update.
StatusFlashSections newStyleSections();

// An upgrade that went through bootloader and firmware transfer.
StatusSnapshot upgradedSnapshot();

// The single outcome an uploader reports (its uploadFinished argument), waited for up
// to waitMs; fails the test if a second one follows. Empty when none came.
std::optional<bool> oneOutcome(QSignalSpy& spy, int waitMs);
