/*
 * Drives one download at a time. download(url) sends a HEAD, and finishedHead records range
 * support, length and version, opens the part file and issues the GET through download(). readData
 * appends each chunk, and finished renames the part file or removes it. m_reply is the single
 * request in flight and m_file the open part file. pause aborts the reply but keeps the file, so
 * resume can issue a ranged GET starting at its size. checkStatus reads the GET's status once per
 * request, before any bytes are written, so an error page is never stored and a 200 to a ranged
 * request empties the file first.
 */
#include "downloadmanagerHTTP.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStandardPaths>

namespace
{

// Single-shot; started with each request, stopped when a reply finishes, and restarted after every
// progress report.
constexpr int kWatchdogMs = 5000;
// Bounds what the reply holds between two reads; readyRead drains it into the part file.
constexpr qint64 kReadBufferBytes = 256 * 1024;
const char kDefaultFileName[] = "update-installer";

// An invalid attribute gives 0, for example when the connection failed before any answer, and 0
// never counts as success.
int HttpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool IsSuccess(int status)
{
    // 200 carries the whole file and 206 only the requested range; every other code fails.
    return status == 200 || status == 206;
}

QString FirstDownloadFolder()
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (!folders.isEmpty() && !folders.first().isEmpty())
        return folders.first();
    // Some platforms have no download location; the temporary folder always exists.
    return QDir::tempPath();
}

} // namespace

// The folder is fixed at construction, and each download joins its file name to it.
DownloadManagerHTTP::DownloadManagerHTTP(QObject *parent) : QObject(parent), m_downloadFolder(FirstDownloadFolder())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWatchdogMs);
    connect(&m_timer, &QTimer::timeout, this, &DownloadManagerHTTP::timeout);
}

DownloadManagerHTTP::~DownloadManagerHTTP()
{
    // Keep what arrived so far in the part file for a later run.
    if (m_reply)
        pause();
}

// Offset 1000 with length 5000 gives "bytes=1000-5000"; length 0 gives "bytes=1000-".
QString DownloadManagerHTTP::RangeValue(qint64 offset, qint64 contentLength)
{
    QString value = QStringLiteral("bytes=") + QString::number(offset) + QLatin1Char('-');
    if (contentLength > 0)
        value += QString::number(contentLength);
    return value;
}

QString DownloadManagerHTTP::FileNameFromUrl(const QString &urlText)
{
    return SafeFileName(urlText.mid(urlText.lastIndexOf(QLatin1Char('/')) + 1));
}

QString DownloadManagerHTTP::SafeFileName(const QString &name)
{
    // Either separator may lead out of the folder on some platform.
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString safe;
    for (const QChar c : name.mid(cut + 1))
        if (c.unicode() >= 0x20)
            safe += c;
    // "." and ".." would name the folder itself or its parent.
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QString::fromLatin1(kDefaultFileName);
    return safe;
}

int DownloadManagerHTTP::Percentage(qint64 received, qint64 total)
{
    if (total <= 0)
        return -1;
    // 50 of 200 gives 25 and 1 of 3 gives 33; received above total is clamped to 100.
    const double percent = double(received) * 100.0 / double(total);
    return int(qBound(0.0, percent, 100.0));
}

QString DownloadManagerHTTP::VersionPath(const QString &partPath)
{
    return partPath + QStringLiteral(".version");
}

QByteArray DownloadManagerHTTP::Validator(const QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag");
    // An ETag is preferred over Last-Modified whenever both are present.
    return etag.isEmpty() ? reply->rawHeader("Last-Modified") : etag;
}

void DownloadManagerHTTP::download(QUrl url, QString filename)
{
    qDebug().noquote() << QStringLiteral("download: URL=") + url.toString() + QStringLiteral(",filename:") + filename;
    // A request in flight is abandoned first; its received bytes stay in the old part file.
    if (m_reply)
        pause();
    // Deleting the QFile closes the old part file; the file itself stays on disk.
    delete m_file;
    m_file = nullptr;
    m_paused = false;

    const QString name = filename.isEmpty() ? FileNameFromUrl(url.toString()) : SafeFileName(filename);
    m_finalPath = m_downloadFolder + QLatin1Char('/') + name;
    m_partPath = m_finalPath + QStringLiteral(".part");
    m_url = url;
    m_received = 0;
    // openPartFile later sets the offset from the size of the part file.
    m_offset = 0;

    // The old manager is deleted only once control is back in the event loop.
    if (m_manager)
        m_manager->deleteLater();
    m_manager = new QNetworkAccessManager(this);
    m_request = QNetworkRequest(url);
    // A few redirects, never from https to http.
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_request.setMaximumRedirectsAllowed(MaxRedirects);
    // m_reply holds the HEAD now and the GET later; download() will not start while it is set.
    m_reply = m_manager->head(m_request);
    m_timer.start();
    // A failed HEAD only means that nothing is known about ranges: the GET decides.
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finishedHead);
}

void DownloadManagerHTTP::finishedHead()
{
    qDebug() << "http get head finish";
    m_timer.stop();
    // These are reset first, so a failed HEAD leaves ranges off, length 0 and no version, and
    // openPartFile therefore starts the part file over.
    m_acceptRanges = false;
    m_contentLength = 0;
    m_validator.clear();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // deleteLater keeps the reply readable for the rest of this slot.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError || !IsSuccess(HttpStatus(reply))) {
        qDebug() << "HEAD failed, no range information:" << HttpStatus(reply) << reply->errorString();
        if (!openPartFile()) {
            emit downloadError();
            return;
        }
        download();
        return;
    }

    for (const QNetworkReply::RawHeaderPair &header : reply->rawHeaderPairs())
        emit addLine(QString::fromUtf8(header.first) + QStringLiteral(" = ") + QString::fromUtf8(header.second));

    if (reply->hasRawHeader("Accept-Ranges")) {
        const QString value = QString::fromUtf8(reply->rawHeader("Accept-Ranges"));
        // Only the value "bytes", in any case, enables resuming; "none" or no header leaves it
        // off.
        m_acceptRanges = value.compare(QLatin1String("bytes"), Qt::CaseInsensitive) == 0;
        qDebug().noquote() << QStringLiteral("Accept-Ranges = ") + value << m_acceptRanges;
    }
    // A missing or negative Content-Length becomes 0, meaning unknown, which also leaves the Range
    // open-ended.
    m_contentLength = qMax<qint64>(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    m_validator = Validator(reply);

    // Set only after a successful HEAD; the GET reuses m_request with these headers.
    m_request.setRawHeader("Connection", "Keep-Alive");
    m_request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);

    if (!openPartFile()) {
        emit downloadError();
        return;
    }
    download();
}

bool DownloadManagerHTTP::openPartFile()
{
    QDir().mkpath(m_downloadFolder);
    m_file = new QFile(m_partPath, this);
    // Bytes of another version of the file, or of an unknown one, are not continued.
    if (!m_acceptRanges || !storedVersionMatches())
        m_file->remove();
    // With Append, writes land after whatever a continued part file already holds.
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Append)) {
        qWarning().noquote() << QStringLiteral("cannot open ") + m_partPath + QStringLiteral(": ") +
                                    m_file->errorString();
        delete m_file;
        m_file = nullptr;
        return false;
    }
    // The size on disk is where the Range starts: a part file of 4096 bytes resumes at byte 4096.
    m_offset = m_file->size();
    if (m_offset == 0)
        storeVersion(m_validator);
    return true;
}

bool DownloadManagerHTTP::storedVersionMatches() const
{
    // An empty version never matches, so a file whose version is unknown is never continued.
    if (m_validator.isEmpty())
        return false;
    QFile stored(VersionPath(m_partPath));
    return stored.open(QIODevice::ReadOnly) && stored.readAll() == m_validator;
}

void DownloadManagerHTTP::storeVersion(const QByteArray &validator)
{
    QFile stored(VersionPath(m_partPath));
    // With no version, or a failed or short write, the version file is removed rather than left
    // stale, and storedVersionMatches then fails.
    if (validator.isEmpty() || !stored.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        stored.write(validator) != validator.size())
        stored.remove();
}

void DownloadManagerHTTP::removePartFiles()
{
    QFile::remove(m_partPath);
    QFile::remove(VersionPath(m_partPath));
}

void DownloadManagerHTTP::download()
{
    qDebug() << "download()";
    // Does nothing without an open part file or while a request is still in flight.
    if (!m_file || m_reply)
        return;
    if (m_acceptRanges) {
        // With offset 4096 and length 10000 this sends "bytes=4096-10000".
        m_request.setRawHeader("Range", RangeValue(m_offset, m_contentLength).toLatin1());
        // Should the file have changed since, the server sends all of it with 200.
        m_request.setRawHeader("If-Range", m_validator);
    } else if (m_file->size() > 0) {
        // Without ranges the server sends the whole file: earlier bytes must not stay in front.
        m_file->flush();
        m_file->resize(0);
        m_offset = 0;
    }

    // These flags belong to a single GET and are reset before each one.
    m_statusChecked = false;
    m_badStatus = false;
    m_writeFailed = false;
    m_reply = m_manager->get(m_request);
    m_reply->setReadBufferSize(kReadBufferBytes);
    m_timer.start();
    // pause disconnects all four of these connections before it aborts.
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadManagerHTTP::downloadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadManagerHTTP::readData);
}

void DownloadManagerHTTP::checkStatus()
{
    // Runs once per GET, at the first call where the status is known; readData and
    // downloadProgress both call it, so whichever comes first decides.
    if (m_statusChecked || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_statusChecked = true;
    m_badStatus = !IsSuccess(status.toInt());
    // A server may ignore the Range header, or the file changed: the whole file comes with 200.
    if (status.toInt() == 200 && m_offset > 0) {
        qDebug() << "range not honoured, starting again from byte 0";
        m_file->flush();
        m_file->resize(0);
        m_offset = 0;
    }
    // A 200 carries the version of the whole file now being written, which replaces the HEAD's
    // stamp; without one the stamp is removed.
    if (status.toInt() == 200)
        storeVersion(Validator(m_reply));
}

void DownloadManagerHTTP::readData()
{
    if (!m_reply || !m_file)
        return;
    checkStatus();
    const QByteArray data = m_reply->readAll();
    // An error page is not the file.
    if (data.isEmpty() || m_badStatus)
        return;
    if (m_file->write(data) != data.size()) {
        qWarning().noquote() << QStringLiteral("write failed: ") + m_file->errorString();
        m_writeFailed = true;
        // abort leads to finished(), which sees m_writeFailed and discards the part file.
        m_reply->abort();
    }
}

void DownloadManagerHTTP::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_timer.stop();
    checkStatus();
    // The reply's counts cover only this GET, so m_offset is added: resumed at 4000 with 1000 of
    // 6000 received gives 5000 of 10000, 50%.
    m_received = m_offset + bytesReceived;
    qDebug().noquote() << QStringLiteral("Download Progress: Received=") + QString::number(m_received) +
                              QStringLiteral(": Total=") + QString::number(m_offset + bytesTotal);
    // readData may abort the reply on a failed write, after which m_reply can already be cleared.
    readData();
    if (!m_reply)
        return;
    // An unknown total (-1) yields -1, and no progress signal is sent.
    const int percent = Percentage(m_offset + bytesReceived, bytesTotal < 0 ? -1 : m_offset + bytesTotal);
    if (percent >= 0) {
        qDebug().noquote() << QStringLiteral("Download Progress: ") + QString::number(percent) + QLatin1Char('%');
        emit progress(percent);
    }
    // Restarted here so the watchdog measures the gap until the next report.
    m_timer.start();
}

void DownloadManagerHTTP::finished()
{
    qDebug() << "DownloadManagerHTTP::finished";
    m_timer.stop();
    // Data still buffered in the reply is written before the part file closes.
    readData();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }

    // The old final file is removed first because QFile::rename fails when the target exists.
    QFile::remove(m_finalPath);
    const int status = HttpStatus(reply);
    // Success needs no network error, a 200 or 206, and every chunk written in full.
    if (reply->error() == QNetworkReply::NoError && IsSuccess(status) && !m_writeFailed) {
        if (QFile::rename(m_partPath, m_finalPath)) {
            // The version stamp only serves part files, so it goes once the file is complete.
            QFile::remove(VersionPath(m_partPath));
            emit downloadComplete(m_finalPath);
            return;
        }
        qWarning().noquote() << QStringLiteral("cannot rename ") + m_partPath + QStringLiteral(" to ") + m_finalPath;
    }
    qDebug() << "download failed, status" << status << reply->errorString();
    // Any failure discards the part file and its version, so the next attempt starts from byte 0.
    removePartFiles();
    emit downloadError();
}

// finished() follows and reports the failure.
void DownloadManagerHTTP::error(QNetworkReply::NetworkError code)
{
    qDebug().noquote() << QStringLiteral("DownloadManagerHTTP::error(") + QString::number(int(code)) + QLatin1Char(')');
}

void DownloadManagerHTTP::timeout()
{
    qDebug() << "DownloadManagerHTTP::timeout";
}

void DownloadManagerHTTP::pause()
{
    qDebug().noquote() << QStringLiteral("pause() = ") + QString::number(m_received);
    if (!m_reply)
        return;
    m_timer.stop();
    // Stores what the reply already holds so those bytes are not lost; the second check covers
    // readData having ended the reply.
    readData();
    if (!m_reply)
        return;
    // Disconnected before abort so that finished() does not run and delete the part file.
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
    m_paused = true;
    // Resume from what is on disk: readyRead may have stored more than the last progress report.
    if (m_file) {
        m_file->flush();
        m_offset = m_file->size();
    } else {
        // Reached when the pause came before the part file was opened.
        m_offset = m_received;
    }
    m_received = 0;
}

void DownloadManagerHTTP::resume()
{
    qDebug().noquote() << QStringLiteral("resume() = ") + QString::number(m_offset);
    // Acts only after a pause and while no request is in flight.
    if (!m_paused || m_reply)
        return;
    m_paused = false;
    if (!m_file) {
        // Paused before the HEAD answered: nothing is known about the server yet.
        download(m_url, QFileInfo(m_finalPath).fileName());
        return;
    }
    // A ranged GET from m_offset when ranges were accepted; otherwise download() empties the file
    // and fetches it all again.
    download();
}
