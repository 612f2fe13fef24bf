#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QFile;
class QNetworkAccessManager;

// What the two uploaders share: one request at a time with a file (or bytes) as its
// body, the time-outs that abort it, and exactly one uploadFinished(bool) per upload.
// Each uploader builds and sends its own request and writes its own diagnostics.
//
// Threads: lives on the thread that creates it; its reply, timers and slots all run
// in that thread's event loop. Nothing is shared with other threads.
class HttpsUpload : public QObject
{
    Q_OBJECT
public:
    ~HttpsUpload() override;

    // The name of a network error, for the log.
    static const char* networkErrorName(QNetworkReply::NetworkError code);

signals:
    void uploadFinished(bool succeeded);
    void progress(int percent);

protected:
    enum class Abort { No, Yes };

    // inactivityMs: no upload progress for that long aborts the upload; connectMs
    // (0: none): no secure connection within that long does too. Time scale applies.
    HttpsUpload(QObject* parent, int inactivityMs, int connectMs = 0);

    QNetworkAccessManager* manager() const { return m_manager; }
    bool running() const { return m_reply != nullptr; }
    // The body of the upload in progress; owned here.
    QFile* body() const { return m_file; }

    // Opens the file the next upload sends; false when it cannot be read.
    bool openBody(const QString& filePath);
    // Holds the request sent with body() (or with bytes of its own), connects it to
    // the slots and starts the timers.
    void start(QNetworkReply* reply);
    // Lets go of the request and its body, aborting the request when asked, and
    // reports the outcome. Never abort from inside the reply's own signals.
    void finish(bool succeeded, Abort abort);

    // The request finished without a network error.
    virtual void uploadDone() = 0;
    // Upload progress, after the inactivity time-out started counting again.
    virtual void uploadProgressed(qint64 sent, qint64 total) = 0;
    // The reply's errors, including one it finished with, and the manager's TLS
    // errors reach these.
    virtual void slotUploadError(QNetworkReply::NetworkError code) = 0;
    // Not ignored by default: the reply ends with an error and the upload fails.
    virtual void slotSslErrors(QNetworkReply* reply, const QList<QSslError>& errors) {}
    // Each uploader's diagnostics of a time-out, written before the request is
    // aborted and the upload reported failed.
    virtual void logTimeout() = 0;
    virtual void logConnectTimeout() {}

private slots:
    void slotReplyFinished();
    void slotReplyProgress(qint64 sent, qint64 total);
    void slotTimeoutTimer();
    void slotConnectTimeout();

private:
    void release(Abort abort);

    QNetworkAccessManager* m_manager;  // child of this object
    QNetworkReply* m_reply = nullptr;  // the upload in progress
    QFile* m_file = nullptr;           // the body; owned while no request holds it
    QTimer m_inactivityTimer;
    QTimer m_connectTimer;             // not started without a connect time-out
};
