// The remembered login name and password, in the INI file "setting" next to the executable.
#pragma once

#include <QSettings>
#include <QString>

class UserSettings
{
public:
    static UserSettings &Instance();
    static QString DefaultFilePath();

    // A missing file or key gives empty strings.
    void Load(QString &user, QString &password);
    void Save(const QString &user, const QString &password);

    // For a file elsewhere (tests); the client uses Instance().
    explicit UserSettings(const QString &filePath);

private:
    void RestrictToOwner();

    QString filePath;
    QSettings settings;
};
