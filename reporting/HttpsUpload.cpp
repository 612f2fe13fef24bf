#include "HttpsUpload.h"

#include <QFile>
#include <QMetaEnum>

#include <utility>

QFile* openUploadBody(const QString& filePath)
{
    auto* file = new QFile(filePath);
    if (file->open(QIODevice::ReadOnly))
        return file;
    delete file;
    return nullptr;
}

void releaseUpload(QNetworkReply*& reply, QFile*& body, bool abort)
{
    if (QNetworkReply* held = std::exchange(reply, nullptr)) {
        if (body)
            body->setParent(held);
        body = nullptr;
        if (abort && held->isRunning())
            held->abort();
        held->deleteLater();
    }
    delete std::exchange(body, nullptr);
}

const char* networkErrorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? name : "UnknownError";
}
