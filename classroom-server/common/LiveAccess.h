// Who may enter a live's room. The JSON-RPC side and the live relay both decide with this, so a
// user the server keeps out of a live cannot reach its room through the relay either.
#pragma once

#include <QString>

namespace liveaccess
{

enum class Entry { Open, Forbidden, NotOnAir };

// member: the live's host or a student of one of its classes. The host may open the room before
// going on air; students only while it is on air ("i"). Nobody enters an ended live ("e").
inline Entry entry(bool member, bool host, const QString &state)
{
    if (!member)
        return Entry::Forbidden;
    const bool open = host ? state != QLatin1String("e") : state == QLatin1String("i");
    return open ? Entry::Open : Entry::NotOnAir;
}

} // namespace liveaccess
