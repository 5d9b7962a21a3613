// Resumable HTTP download into the user's download folder: HEAD to learn the length, whether
// byte ranges are accepted and the file's version (ETag or Last-Modified), then GET into
// "<name>.part", renamed when complete. A part file is continued only when it holds the same
// version of the file; its version is kept beside it in "<name>.part.version".
#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QFile;
class QNetworkAccessManager;

class DownloadManagerHTTP : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManagerHTTP(QObject *parent = nullptr);
    ~DownloadManagerHTTP() override;

    QString downloadFolder() const { return m_downloadFolder; }

    // Value of the Range header: the end is the total length (not the last index), left out
    // when the length is unknown.
    static QString RangeValue(qint64 offset, qint64 contentLength);
    // File name for a URL text: what follows the last "/", made safe to join to a folder.
    static QString FileNameFromUrl(const QString &urlText);
    // A name that stays inside the folder it is joined to; an unusable name gets a default.
    static QString SafeFileName(const QString &name);
    // Percent of `received` in `total`, 0..100; -1 when the total is unknown.
    static int Percentage(qint64 received, qint64 total);
    // Where the version of a part file is kept.
    static QString VersionPath(const QString &partPath);
    // The version a reply names: its ETag, else its Last-Modified; empty when it names none.
    static QByteArray Validator(const QNetworkReply *reply);

    static constexpr int MaxRedirects = 5;

signals:
    void addLine(QString qsLine);
    void downloadComplete(QString path);
    void progress(int nPercentage);
    void downloadError();

public slots:
    void download(QUrl url, QString filename = QString());
    void pause();
    void resume();

private slots:
    void download();
    void finishedHead();
    void finished();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void error(QNetworkReply::NetworkError code);
    void timeout();
    void readData();

private:
    bool openPartFile();
    void checkStatus();
    bool storedVersionMatches() const;
    void storeVersion(const QByteArray &validator);
    void removePartFiles();
    void disconnectReply();

    QUrl m_url;
    QString m_partPath;
    QString m_finalPath;
    QString m_downloadFolder;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkRequest m_request;
    QNetworkReply *m_reply = nullptr;
    QFile *m_file = nullptr;
    qint64 m_contentLength = 0;
    bool m_acceptRanges = false;
    QByteArray m_validator; // the file's version the HEAD named
    qint64 m_received = 0;
    qint64 m_offset = 0;
    QTimer m_timer;

    bool m_statusChecked = false; // the GET's status was looked at
    bool m_badStatus = false;     // the GET answered neither 200 nor 206
    bool m_writeFailed = false;
    bool m_paused = false;
};
