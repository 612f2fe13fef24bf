#pragma once

#include <QString>
#include <QUrl>

// Where a blob is stored: the account's host under the storage service's blob domain,
// with the container and the blob name as the path:
//   https://<account>.blob.core.windows.net/<container>/<blob>
// The environment variable RYN_BLOB_URL (an https URL, for tests) replaces the
// account's origin; its path is kept, so an emulator's path-style base such as
// "https://127.0.0.1:10000/devstoreaccount1" gives
//   https://127.0.0.1:10000/devstoreaccount1/<container>/<blob>

inline constexpr char kBlobDomain[] = "blob.core.windows.net";

// The URL of one blob; container and blob names are taken literally and encoded.
QUrl blobUrl(const QString& account, const QString& container, const QString& blob);
