#include "UserSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

UserSettings &UserSettings::Instance()
{
    static UserSettings instance(DefaultFilePath());
    return instance;
}

QString UserSettings::DefaultFilePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("setting"));
}

UserSettings::UserSettings(const QString &filePath) : filePath(filePath), settings(filePath, QSettings::IniFormat) {}

void UserSettings::Load(QString &user, QString &password)
{
    user = settings.value(QStringLiteral("user")).toString();
    password = QString::fromUtf8(QByteArray::fromBase64(settings.value(QStringLiteral("pwd")).toByteArray()));
}

void UserSettings::Save(const QString &user, const QString &password)
{
    RestrictToOwner();
    settings.setValue(QStringLiteral("user"), user);
    settings.setValue(QStringLiteral("pwd"), password.toUtf8().toBase64());
    // The process ends with an immediate exit, which would lose a write left for later.
    settings.sync();
}

// The file holds a recoverable password. QSettings keeps the permissions of an existing file when it
// rewrites it, so creating it owner-only first is enough.
void UserSettings::RestrictToOwner()
{
    QFile file(filePath);
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        return;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
