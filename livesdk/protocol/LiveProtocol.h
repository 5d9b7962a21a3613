// What the live SDK and the live relay say to each other over the WebSocket.
// Control messages are JSON text frames; video travels as binary frames (a small header and a JPEG).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace liveproto
{

// Binary video frames: sender-to-relay carries the source type; relay-to-receiver adds the
// sender id, stamped by the relay.
constexpr quint8 kFrameVersion = 1;
QByteArray encodeUpFrame(quint8 srcType, const QByteArray &jpeg);
bool decodeUpFrame(const QByteArray &frame, quint8 *srcType, QByteArray *jpeg);
QByteArray encodeDownFrame(const QByteArray &senderId, quint8 srcType, const QByteArray &jpeg);
bool decodeDownFrame(const QByteArray &frame, QByteArray *senderId, quint8 *srcType, QByteArray *jpeg);

QByteArray toText(const QJsonObject &object);
bool fromText(const QByteArray &text, QJsonObject *object);

// Roles: "Guest" listens, "LiveGuest" and "LiveMaster" may publish video.
bool isKnownRole(const QString &role);
bool isSpeakingRole(const QString &role);

// Upper bound for any single WebSocket message in either direction.
constexpr quint64 kMaxMessageBytes = 4 * 1024 * 1024;
// Upper bound for the elements of one instant message (their bytes, before encoding).
constexpr int kMaxInstantMessageBytes = 1024 * 1024;

} // namespace liveproto
