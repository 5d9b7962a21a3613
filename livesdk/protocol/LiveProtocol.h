// What the live SDK and the live relay say to each other over the WebSocket: JSON text messages
// only (sound and video go through the media server).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace liveproto
{

QByteArray toText(const QJsonObject &object);
bool fromText(const QByteArray &text, QJsonObject *object);

// Roles: "Guest" listens, "LiveGuest" and "LiveMaster" may publish sound and video.
bool isKnownRole(const QString &role);
bool isSpeakingRole(const QString &role);

// Upper bound for any single WebSocket message in either direction.
constexpr quint64 kMaxMessageBytes = 4 * 1024 * 1024;
// Upper bound for the elements of one instant message (their bytes, before encoding).
constexpr int kMaxInstantMessageBytes = 1024 * 1024;

} // namespace liveproto
