/*
 * Converts JSON objects to and from compact text and sorts role names: "Guest" is known, while
 * "LiveGuest" and "LiveMaster" are both known and speaking.
 */
#include "LiveProtocol.h"

#include <QJsonDocument>

namespace liveproto
{

QByteArray toText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool fromText(const QByteArray &text, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // Valid JSON that is not an object is refused too; on any refusal *object stays untouched.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *object = doc.object();
    return true;
}

bool isKnownRole(const QString &role)
{
    return role == QLatin1String("Guest") || isSpeakingRole(role);
}

bool isSpeakingRole(const QString &role)
{
    return role == QLatin1String("LiveGuest") || role == QLatin1String("LiveMaster");
}

} // namespace liveproto
