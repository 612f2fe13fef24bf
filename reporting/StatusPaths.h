#pragma once

#include <QString>

// Where the application log and the status report live. Each creates its folder
// when it is missing; when that fails it logs an ERROR and returns an empty text, so
// that nothing is ever written at the file-system root.

// "KIV_RYN.log" in the temporary-files folder.
QString getLogFilePath();

// "status.json" in the documents folder.
QString getStatusFilePath();
