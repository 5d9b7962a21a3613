/*
 * Serves files from one folder. The constructor canonicalises the folder once, and resolve limits
 * each requested name to a regular file directly inside it. answer turns a resolved file plus the
 * Range and If-Range headers into a status, headers and a byte span. parseRange does the header
 * arithmetic on its own, so answer only chooses the status and the Content-Range text. An empty
 * folder path disables everything: every lookup then comes back empty, which answer reports as
 * 404.
 */
#include "Downloads.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace
{

// Size and modification time: any change of the file gives a new tag.
QByteArray entityTag(const QFileInfo &info)
{
    // Example: a 4096-byte file gives a quoted "1000-" followed by its modification time in epoch
    // milliseconds, written in hex.
    return '"' + QByteArray::number(info.size(), 16) + '-' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '"';
}

QByteArray httpDate(const QDateTime &time)
{
    // The C locale keeps day and month names in English whatever the system locale is.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}

} // namespace

Downloads::Downloads(const QString &dir, const QString &installer)
    : m_dir(dir.isEmpty() ? QString() : QFileInfo(dir).canonicalFilePath()), m_installer(installer)
{
}

QString Downloads::installerName() const
{
    if (!enabled())
        return QString();
    if (!m_installer.isEmpty())
        return resolve(m_installer).isEmpty() ? QString() : m_installer;
    // QDir::Time sorts newest first, so the first entry that is not a .part file is the newest
    // file.
    const QFileInfoList files = QDir(m_dir).entryInfoList(QDir::Files | QDir::Readable, QDir::Time);
    for (const QFileInfo &file : files) {
        // A download in progress into the folder is not an installer yet.
        if (!file.fileName().endsWith(QLatin1String(".part")))
            return file.fileName();
    }
    return QString();
}

QString Downloads::resolve(const QString &name) const
{
    // Hidden files (".", "..", ".htaccess" and the like) are not for download.
    if (!enabled() || name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    const QFileInfo info(m_dir + QLatin1Char('/') + name);
    const QString real = info.canonicalFilePath();
    // Canonicalising follows links, so a link that leads out of the folder fails the parent check;
    // a missing file gives an empty path.
    if (real.isEmpty() || !QFileInfo(real).isFile() || QFileInfo(real).path() != m_dir)
        return QString();
    return real;
}

DownloadAnswer Downloads::answer(const QString &name, const QByteArray &range, const QByteArray &ifRange) const
{
    DownloadAnswer answer;
    answer.path = resolve(name);
    if (answer.path.isEmpty())
        return answer;
    const QFileInfo info(answer.path);
    const qint64 size = info.size();
    const QByteArray tag = entityTag(info);
    const QByteArray modified = httpDate(info.lastModified());
    answer.headers = {{"Accept-Ranges", "bytes"}, {"ETag", tag}, {"Last-Modified", modified}};

    // A client resuming a file that changed since gets the whole new file.
    const bool rangeApplies = ifRange.isEmpty() || ifRange == tag || ifRange == modified;
    const ByteRange part =
        rangeApplies ? parseRange(QString::fromLatin1(range), size) : ByteRange{ByteRange::Whole, 0, size};
    const QByteArray total = QByteArray::number(size);
    switch (part.kind) {
    case ByteRange::Whole:
        answer.status = 200;
        break;
    case ByteRange::Partial:
        answer.status = 206;
        // Example: start 100 and length 50 of a 1000-byte file give "bytes 100-149/1000".
        answer.headers.append({"Content-Range", "bytes " + QByteArray::number(part.start) + '-' +
                                                    QByteArray::number(part.start + part.length - 1) + '/' + total});
        break;
    case ByteRange::Unsatisfiable:
        answer.status = 416;
        answer.headers.append({"Content-Range", "bytes */" + total});
        break;
    }
    // For a 416 answer both fields stay 0, as parseRange set them.
    answer.start = part.start;
    answer.length = part.length;
    return answer;
}

ByteRange parseRange(const QString &header, qint64 size)
{
    // Only one range matches: a comma, or a unit other than bytes, fails the pattern and gives the
    // whole file.
    static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
    ByteRange whole{ByteRange::Whole, 0, size};
    const QRegularExpressionMatch m = form.match(header);
    if (header.isEmpty() || !m.hasMatch())
        return whole;
    const QString first = m.captured(1);
    const QString last = m.captured(2);
    bool okFirst = false;
    bool okLast = false;
    // A digit string too long for qint64 makes toLongLong fail, which leads to the whole file.
    const qint64 a = first.toLongLong(&okFirst);
    const qint64 b = last.toLongLong(&okLast);

    if (first.isEmpty()) {
        // bytes=-N: the last N bytes.
        if (!okLast)
            return whole;
        // bytes=-0 asks for nothing, and an empty file has no last bytes, so both cases are
        // unsatisfiable.
        if (b == 0 || size == 0)
            return ByteRange{ByteRange::Unsatisfiable, 0, 0};
        // Example: bytes=-500 on a 200-byte file gives start 0 and length 200.
        const qint64 n = qMin(b, size);
        return ByteRange{ByteRange::Partial, size - n, n};
    }
    // A reversed range such as bytes=50-10 counts as malformed and gives the whole file, not 416.
    if (!okFirst || (!last.isEmpty() && (!okLast || b < a)))
        return whole;
    // A start at or past the end is unsatisfiable: bytes=1000- on a 1000-byte file gives 416.
    if (a >= size)
        return ByteRange{ByteRange::Unsatisfiable, 0, 0};
    // The end is clipped to the last byte: bytes=900-5000 on 1000 bytes gives start 900 and length
    // 100.
    const qint64 end = last.isEmpty() ? size - 1 : qMin(b, size - 1);
    return ByteRange{ByteRange::Partial, a, end - a + 1};
}
