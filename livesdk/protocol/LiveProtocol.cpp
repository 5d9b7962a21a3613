#include "LiveProtocol.h"

#include <QJsonDocument>

namespace liveproto
{

QByteArray encodeUpFrame(quint8 srcType, const QByteArray &jpeg)
{
    QByteArray out;
    out.reserve(2 + jpeg.size());
    out.append(char(kFrameVersion));
    out.append(char(srcType));
    out.append(jpeg);
    return out;
}

bool decodeUpFrame(const QByteArray &frame, quint8 *srcType, QByteArray *jpeg)
{
    if (frame.size() < 2 || quint8(frame[0]) != kFrameVersion)
        return false;
    *srcType = quint8(frame[1]);
    *jpeg = frame.mid(2);
    return true;
}

QByteArray encodeDownFrame(const QByteArray &senderId, quint8 srcType, const QByteArray &jpeg)
{
    const int idLen = qMin(senderId.size(), 0xffff);
    QByteArray out;
    out.reserve(4 + idLen + jpeg.size());
    out.append(char(kFrameVersion));
    out.append(char(srcType));
    out.append(char((idLen >> 8) & 0xff));
    out.append(char(idLen & 0xff));
    out.append(senderId.constData(), idLen);
    out.append(jpeg);
    return out;
}

bool decodeDownFrame(const QByteArray &frame, QByteArray *senderId, quint8 *srcType, QByteArray *jpeg)
{
    if (frame.size() < 4 || quint8(frame[0]) != kFrameVersion)
        return false;
    const int idLen = (quint8(frame[2]) << 8) | quint8(frame[3]);
    if (frame.size() < 4 + idLen)
        return false;
    *srcType = quint8(frame[1]);
    *senderId = frame.mid(4, idLen);
    *jpeg = frame.mid(4 + idLen);
    return true;
}

QByteArray toText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool fromText(const QByteArray &text, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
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
