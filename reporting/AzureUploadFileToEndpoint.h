#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QFile;
class QNetworkAccessManager;

// Posts one file as a JSON body to an HTTPS endpoint and reports exactly one outcome
// per upload through uploadFinished(bool). Certificates are always verified; the
// environment variable RYN_EXTRA_CA_FILE names a PEM file of additional trusted CAs.
//
// Threads: lives on the thread that creates it; its reply, timers and slots all run
// in that thread's event loop. Nothing is shared with other threads.
class AzureUploadFileToEndpoint : public QObject
{
    Q_OBJECT
public:
    AzureUploadFileToEndpoint();
    ~AzureUploadFileToEndpoint() override;

    // Starts one upload. An unreadable file is reported before this returns; an
    // upload still running is aborted and reported as failed first.
    void upload(const QString& url, const QString& subscriptionKey, const QString& environment,
                const QString& filePath);

signals:
    void uploadFinished(bool succeeded);
    void progress(int percent);

private slots:
    void slotUploadFinished();
    void slotUploadError(QNetworkReply::NetworkError code);
    void slotUploadProgress(qint64 sent, qint64 total);
    void slotSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void slotTimeoutTimer();
    void slotConnectTimeout();

private:
    QNetworkRequest buildRequest(const QString& url, const QString& subscriptionKey,
                                 const QString& environment) const;
    enum class Abort { No, Yes };
    void release(Abort abort);
    void finish(bool succeeded, Abort abort);

    QNetworkAccessManager* m_manager;  // child of this object
    QNetworkReply* m_reply = nullptr;  // the upload in progress
    QTimer m_timeoutTimer;             // no progress for 10 s
    QTimer m_connectTimer;             // no secure connection within 5 s
    QFile* m_file = nullptr;           // the body; owned while no request holds it
};
