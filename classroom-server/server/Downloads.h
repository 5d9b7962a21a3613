// The installer folder served under /downloads/ and the byte-range rules for it.
#pragma once

#include <QString>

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
