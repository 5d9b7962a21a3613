/*
 * Start-up helpers: Qt's translation for the system locale, loaded from the translations folder
 * beside the executable, and a style sheet resource read as Latin-1 text.
 */
#include "Startup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTranslator>

void LoadTranslator(QCoreApplication *application)
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    qDebug() << "translate location:" << dir;
    // Installed for the whole run; the application owns it.
    auto *translator = new QTranslator(application);
    // Looks for files named like qt_<locale>.qm in dir; if none loads, nothing is installed.
    if (translator->load(QLocale::system(), QStringLiteral("qt"), QStringLiteral("_"), dir)) {
        qDebug() << "qtTranslator ok";
        application->installTranslator(translator);
    } else {
        qDebug() << "load translate fail";
        delete translator;
    }
}

QString ReadStyleSheet(const QString &resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    // Text after the first NUL byte is dropped; an unreadable file gives an empty sheet.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}
