// What the relay and the SDK read off the WebSocket: JSON text messages.
#include <QByteArray>
#include <QJsonObject>

#include "LiveProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QJsonObject object;
    if (liveproto::fromText(bytes, &object))
        (void)liveproto::toText(object);
    return 0;
}
