// A private copy of the built client: it keeps its log, settings and translations next to itself.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// Copies student-client and its translations from binDir into the folder `to`.
inline bool CopyClient(const QString &binDir, const QString &to)
{
    const QDir bin(binDir);
    if (!QFile::copy(bin.filePath("student-client"), QDir(to).filePath("student-client")))
        return false;
    const QDir translations(bin.filePath("translations"));
    QDir(to).mkdir("translations");
    for (const QString &name : translations.entryList(QDir::Files))
        if (!QFile::copy(translations.filePath(name), QDir(to).filePath("translations/" + name)))
            return false;
    return true;
}
