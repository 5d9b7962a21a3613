// What the live relay tells the media side about its rooms. The relay stays the authority on who
// is in a room, in which role, and whom the host invited to speak.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class RelayMediaHooks
{
public:
    virtual ~RelayMediaHooks() = default;
    // A member entered a room; the answer goes into the join reply as "media" (empty: no media).
    virtual QJsonObject memberJoined(quint32 room, const QString &userId, const QString &role) = 0;
    virtual void memberLeft(quint32 room, const QString &userId) = 0;
    virtual void roleChanged(quint32 room, const QString &userId, const QString &role) = 0;
    // A one-to-one message between two signed-in users, sent while `from` is in `room`.
    virtual void messageSent(quint32 room, const QString &from, const QString &to, const QJsonArray &elems) = 0;
};
