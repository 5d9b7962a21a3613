// What the live relay tells the media side about its rooms. The relay stays the authority on who
// is in a room and in which role; it gives speaking roles only to the host and invited students.
#pragma once

#include <QJsonObject>
#include <QString>

class RelayMediaHooks
{
public:
    virtual ~RelayMediaHooks() = default;
    // A member entered a room; the answer goes into the join reply as "media" (empty: no media).
    virtual QJsonObject memberJoined(quint32 room, const QString &userId, const QString &role) = 0;
    virtual void memberLeft(quint32 room, const QString &userId) = 0;
    // Also when the relay itself takes a speaking role back (the host took the student off).
    virtual void roleChanged(quint32 room, const QString &userId, const QString &role) = 0;
};
