#pragma once

#include <QNetworkReply>

class QFile;
class QString;

// What the two uploaders do alike with one request and its body. Both run on the
// uploader's own thread.

// The file an upload sends, open for reading; null when it cannot be read.
QFile* openUploadBody(const QString& filePath);

// Lets go of a request and its body: the reply is aborted when asked (never from
// inside its own finish or error signal) and deleted later together with the body,
// so the body never goes before the request. The caller disconnects its own slots
// first. Both pointers are null afterwards.
void releaseUpload(QNetworkReply*& reply, QFile*& body, bool abort);

// The name of a network error, for the log.
const char* networkErrorName(QNetworkReply::NetworkError code);
