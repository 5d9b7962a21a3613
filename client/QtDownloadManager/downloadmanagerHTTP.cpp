#include "downloadmanagerHTTP.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStandardPaths>

namespace {

constexpr int kWatchdogMs = 5000;
// Bounds what the reply holds between two reads; readyRead drains it into the part file.
constexpr qint64 kReadBufferBytes = 256 * 1024;
const char kDefaultFileName[] = "update-installer";

QString FirstDownloadFolder()
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (!folders.isEmpty() && !folders.first().isEmpty())
        return folders.first();
    // Some platforms have no download location; the temporary folder always exists.
    return QDir::tempPath();
}

} // namespace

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
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QString::fromLatin1(kDefaultFileName);
    return safe;
}

int DownloadManagerHTTP::Percentage(qint64 received, qint64 total)
{
    if (total <= 0)
        return -1;
    const double percent = double(received) * 100.0 / double(total);
    return int(qBound(0.0, percent, 100.0));
}

void DownloadManagerHTTP::download(QUrl url, QString filename)
{
    qDebug().noquote() << QStringLiteral("download: URL=") + url.toString() + QStringLiteral(",filename:") + filename;
    if (m_reply)
        pause();
    delete m_file;
    m_file = nullptr;
    m_paused = false;

    const QString name = filename.isEmpty() ? FileNameFromUrl(url.toString()) : SafeFileName(filename);
    m_finalPath = m_downloadFolder + QLatin1Char('/') + name;
    m_partPath = m_finalPath + QStringLiteral(".part");
    m_url = url;
    m_received = 0;
    m_offset = 0;

    if (m_manager)
        m_manager->deleteLater();
    m_manager = new QNetworkAccessManager(this);
    m_request = QNetworkRequest(url);
    m_reply = m_manager->head(m_request);
    m_timer.start();
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finishedHead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
}

void DownloadManagerHTTP::finishedHead()
{
    qDebug() << "http get head finish";
    m_timer.stop();
    m_acceptRanges = false;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    for (const QNetworkReply::RawHeaderPair &header : reply->rawHeaderPairs())
        emit addLine(QString::fromUtf8(header.first) + QStringLiteral(" = ") + QString::fromUtf8(header.second));

    if (reply->hasRawHeader("Accept-Ranges")) {
        const QString value = QString::fromUtf8(reply->rawHeader("Accept-Ranges"));
        m_acceptRanges = value.compare(QLatin1String("bytes"), Qt::CaseInsensitive) == 0;
        qDebug().noquote() << QStringLiteral("Accept-Ranges = ") + value << m_acceptRanges;
    }
    m_contentLength = qMax<qint64>(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());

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
    if (!m_acceptRanges)
        m_file->remove();
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Append)) {
        qWarning().noquote() << QStringLiteral("cannot open ") + m_partPath + QStringLiteral(": ") +
                                    m_file->errorString();
        delete m_file;
        m_file = nullptr;
        return false;
    }
    m_offset = m_file->size();
    return true;
}

void DownloadManagerHTTP::download()
{
    qDebug() << "download()";
    if (!m_file || m_reply)
        return;
    if (m_acceptRanges) {
        m_request.setRawHeader("Range", RangeValue(m_offset, m_contentLength).toLatin1());
    } else if (m_file->size() > 0) {
        // Without ranges the server sends the whole file: earlier bytes must not stay in front.
        m_file->flush();
        m_file->resize(0);
        m_offset = 0;
    }

    m_statusChecked = false;
    m_writeFailed = false;
    m_reply = m_manager->get(m_request);
    m_reply->setReadBufferSize(kReadBufferBytes);
    m_timer.start();
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadManagerHTTP::downloadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadManagerHTTP::readData);
}

void DownloadManagerHTTP::restartFromZeroIfWholeBody()
{
    if (m_statusChecked || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_statusChecked = true;
    // A server may ignore the Range header and send the whole file with 200.
    if (status.toInt() == 200 && m_offset > 0) {
        qDebug() << "range not honoured, starting again from byte 0";
        m_file->flush();
        m_file->resize(0);
        m_offset = 0;
    }
}

void DownloadManagerHTTP::readData()
{
    if (!m_reply || !m_file)
        return;
    restartFromZeroIfWholeBody();
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty())
        return;
    if (m_file->write(data) != data.size()) {
        qWarning().noquote() << QStringLiteral("write failed: ") + m_file->errorString();
        m_writeFailed = true;
        m_reply->abort();
    }
}

void DownloadManagerHTTP::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_timer.stop();
    restartFromZeroIfWholeBody();
    m_received = m_offset + bytesReceived;
    qDebug().noquote() << QStringLiteral("Download Progress: Received=") + QString::number(m_received) +
                              QStringLiteral(": Total=") + QString::number(m_offset + bytesTotal);
    readData();
    if (!m_reply)
        return;
    const int percent = Percentage(m_offset + bytesReceived, bytesTotal < 0 ? -1 : m_offset + bytesTotal);
    if (percent >= 0) {
        qDebug().noquote() << QStringLiteral("Download Progress: ") + QString::number(percent) + QLatin1Char('%');
        emit progress(percent);
    }
    m_timer.start();
}

void DownloadManagerHTTP::finished()
{
    qDebug() << "DownloadManagerHTTP::finished";
    m_timer.stop();
    readData();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }

    QFile::remove(m_finalPath);
    if (reply->error() == QNetworkReply::NoError && !m_writeFailed) {
        if (QFile::rename(m_partPath, m_finalPath)) {
            emit downloadComplete(m_finalPath);
            return;
        }
        qWarning().noquote() << QStringLiteral("cannot rename ") + m_partPath + QStringLiteral(" to ") + m_finalPath;
    }
    QFile::remove(m_partPath);
    emit downloadError();
}

void DownloadManagerHTTP::error(QNetworkReply::NetworkError code)
{
    qDebug().noquote() << QStringLiteral("DownloadManagerHTTP::error(") + QString::number(int(code)) + QLatin1Char(')');
    emit downloadError();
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
    readData();
    if (!m_reply)
        return;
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
        m_offset = m_received;
    }
    m_received = 0;
}

void DownloadManagerHTTP::resume()
{
    qDebug().noquote() << QStringLiteral("resume() = ") + QString::number(m_offset);
    if (!m_paused || m_reply)
        return;
    m_paused = false;
    if (!m_file) {
        // Paused before the HEAD answered: nothing is known about the server yet.
        download(m_url, QFileInfo(m_finalPath).fileName());
        return;
    }
    download();
}
