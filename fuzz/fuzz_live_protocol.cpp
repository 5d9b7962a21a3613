// What the relay and the SDK read off the WebSocket: control text and binary frames.
#include <QByteArray>
#include <QJsonObject>

#include "LiveProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QJsonObject object;
    if (liveproto::fromText(bytes, &object))
        (void)liveproto::toText(object);
    quint8 srcType = 0;
    QByteArray jpeg, sender;
    (void)liveproto::decodeUpFrame(bytes, &srcType, &jpeg);
    (void)liveproto::decodeDownFrame(bytes, &sender, &srcType, &jpeg);
    return 0;
}
