/*
 * Runs one upload at a time. start() takes a reply, wires its signals to private slots and starts
 * the timers. The slots forward to the subclass hooks, and finish() releases the reply and body
 * and emits uploadFinished. release() is the one place where the reply, its body and the timers
 * are let go, and finish() and the destructor both use it.
 */
#include "HttpsUpload.h"

#include "base/TimeScale.h"

#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>

#include <utility>

HttpsUpload::HttpsUpload(QObject* parent, int inactivityMs, int connectMs)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &HttpsUpload::slotSslErrors);
    m_inactivityTimer.setSingleShot(true);
    m_inactivityTimer.setInterval(ryn::scaledMs(inactivityMs));
    connect(&m_inactivityTimer, &QTimer::timeout, this, &HttpsUpload::slotTimeoutTimer);
    // Without a connect limit the timer keeps its default interval of 0, which start() checks so
    // that it leaves the timer off.
    if (connectMs > 0) {
        m_connectTimer.setSingleShot(true);
        m_connectTimer.setInterval(ryn::scaledMs(connectMs));
        connect(&m_connectTimer, &QTimer::timeout, this, &HttpsUpload::slotConnectTimeout);
    }
}

HttpsUpload::~HttpsUpload()
{
    // The uploader's own part is gone: nothing may reach its slots any more.
    disconnect(m_manager, nullptr, this, nullptr);
    release(Abort::Yes);
}

bool HttpsUpload::openBody(const QString& filePath)
{
    // Any body left from an earlier open is deleted first, so at most one file is held.
    delete std::exchange(m_file, nullptr);
    auto* file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    m_file = file;
    return true;
}

void HttpsUpload::start(QNetworkReply* reply)
{
    m_reply = reply;
    connect(m_reply, &QNetworkReply::finished, this, &HttpsUpload::slotReplyFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &HttpsUpload::slotReplyProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &HttpsUpload::slotUploadError);
    m_inactivityTimer.start();
    if (m_connectTimer.interval() > 0) {
        // The connect timer stops once TLS is established, and from then on only the inactivity
        // timer applies.
        connect(m_reply, &QNetworkReply::encrypted, &m_connectTimer, &QTimer::stop);
        m_connectTimer.start();
    }
}

void HttpsUpload::slotReplyFinished()
{
    // An error reply goes to slotUploadError, so uploadDone runs only on success. Once a subclass
    // has called finish(), release() has disconnected the reply, so no second outcome can come
    // from here.
    if (m_reply && m_reply->error() != QNetworkReply::NoError) {
        slotUploadError(m_reply->error());
        return;
    }
    uploadDone();
}

void HttpsUpload::slotReplyProgress(qint64 sent, qint64 total)
{
    // Each progress signal restarts the inactivity countdown.
    m_inactivityTimer.start();
    uploadProgressed(sent, total);
}

void HttpsUpload::slotTimeoutTimer()
{
    // A timer that fires after the reply has finished or been released does nothing.
    if (!m_reply || m_reply->isFinished())
        return;
    logTimeout();
    finish(false, Abort::Yes);
}

void HttpsUpload::slotConnectTimeout()
{
    if (!m_reply || m_reply->isFinished())
        return;
    logConnectTimeout();
    finish(false, Abort::Yes);
}

void HttpsUpload::finish(bool succeeded, Abort abort)
{
    release(abort);
    emit uploadFinished(succeeded);
}

// Stops the timers and lets go of the request and its body: the reply is aborted
// when asked and deleted later together with the body, so the body never goes
// before the request.
void HttpsUpload::release(Abort abort)
{
    m_inactivityTimer.stop();
    m_connectTimer.stop();
    if (QNetworkReply* held = std::exchange(m_reply, nullptr)) {
        // Disconnecting first keeps the reply's own finished and error signals, including those an
        // abort raises, from reaching the slots again.
        disconnect(held, nullptr, this, nullptr);
        disconnect(held, nullptr, &m_connectTimer, nullptr);
        if (m_file)
            m_file->setParent(held);
        m_file = nullptr;
        if (abort == Abort::Yes && held->isRunning())
            held->abort();
        held->deleteLater();
    }
    // With no reply held, a body that was opened but never sent is deleted here.
    delete std::exchange(m_file, nullptr);
}

const char* HttpsUpload::networkErrorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    // valueToKey gives null for a code outside the enum, hence the fallback.
    return name ? name : "UnknownError";
}
