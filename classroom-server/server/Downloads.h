// The installer folder served under /downloads/ and the byte-range rules for it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct DownloadAnswer;

class Downloads
{
public:
    // installer: the file offered to outdated clients; empty means the newest file in dir.
    Downloads(const QString &dir, const QString &installer);

    bool enabled() const { return !m_dir.isEmpty(); }
    QString installerName() const;
    // Absolute path of a plain file directly inside the folder, or empty when the name is
    // missing or would lead elsewhere (subfolders, "..", links out of the folder).
    QString resolve(const QString &name) const;
    // Status, headers and the part of the file to send for a GET or HEAD of name. A Range
    // applies only while If-Range (when sent) still names the file's current validator.
    DownloadAnswer answer(const QString &name, const QByteArray &range, const QByteArray &ifRange) const;

private:
    QString m_dir;
    QString m_installer;
};

struct ByteRange {
    enum Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Whole;
    qint64 start = 0;
    qint64 length = 0;
};

// The part of a file of the given size that a Range header asks for. Headers we do not serve
// as a range (other units, several ranges, malformed) give the whole file, as HTTP allows.
ByteRange parseRange(const QString &header, qint64 size);

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct DownloadAnswer {
    int status = 404; // 200, 206, 404 or 416
    QString path;
    qint64 start = 0;
    qint64 length = 0;
    HttpHeaders headers;
};
