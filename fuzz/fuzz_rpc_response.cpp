// The client's decoding of a server reply: any bytes must give a map or a clean refusal.
#include <QByteArray>
#include <QVariantMap>

#include "JsonToVariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QVariantMap object;
    if (ParseJsonObject(QByteArray(reinterpret_cast<const char *>(data), int(size)), &object)) {
        // Readers walk the result the way the windows do.
        const QVariant result = object.value(QStringLiteral("result"));
        const QVariantMap map = result.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            (void)it.value().toList().size();
    }
    return 0;
}
