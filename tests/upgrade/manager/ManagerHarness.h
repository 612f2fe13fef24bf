#pragma once

// Shared pieces of the manager tests: small upgrade files with a matrix over them,
// a log capture, and a recorder of the manager's signals on the test thread.

#include "upgrade/FwUpdateMgr.h"

#include "LogCapture.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace mgrtest {

// Sets a short time scale before anything reads it: 4 s -> 400 ms, 30 s -> 3 s.
// Not shorter: the waits that must not run out (the reconnect wait while the
// reader comes back, a reply on its way) would then depend on the machine's load.
void useShortTimeScale(const char* scale = "0.1");

struct MatrixRow
{
    QString source = {};      // version pattern
    QString destination = {}; // version or "uptodate"
    bool bootloader = true;
    QString languages = QStringLiteral("16,17,18");
    QString markets = QStringLiteral("1,0,1,0");
    QString mandatory = QStringLiteral("N");
    QStringList script = {}; // empty: the default language-set lines
    bool missingImage = false;
    QByteArray image = {}; // empty: a small image built for the destination version
};

// Writes the files of each row (small firmware image for the destination version,
// bootloader, digests, base64 script) under the test folder and returns the matrix
// text that names them.
QString writeMatrix(const std::vector<MatrixRow>& rows);
// The product's table (2.1.2, 2.2.9, 2.2.13 -> 2.4.8; 2.4.8 up to date) over small files.
QString standardMatrix();

using ryn::test::LogCapture;

// Records the manager's signals on the test thread.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(FwUpdateMgr* manager);
    std::vector<int> finished;   // upgradeFinished results in order
    std::vector<int> attached;
    std::vector<int> detached;
    std::vector<std::pair<int, int>> progress;
    std::vector<QByteArray> responses;
    std::vector<int> responseStatus; // the status of each response, in the same order
    // Runs the event loop until `count` results arrived; false after `timeoutMs`.
    bool waitFinished(size_t count = 1, int timeoutMs = 20000);
    bool waitAttached(size_t count = 1, int timeoutMs = 20000);
    // Last result; -1 when none.
    int lastResult() const { return finished.empty() ? -1 : finished.back(); }
};

} // namespace mgrtest
