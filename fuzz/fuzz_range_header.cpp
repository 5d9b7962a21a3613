// Range headers from the network: a served range must lie inside the file.
#include <QString>

#include "Downloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString header = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    for (qint64 fileSize : {qint64(0), qint64(1), qint64(1000), qint64(1) << 40}) {
        const ByteRange range = parseRange(header, fileSize);
        if (range.kind == ByteRange::Partial &&
            (range.start < 0 || range.length <= 0 || range.start + range.length > fileSize))
            __builtin_trap();
    }
    return 0;
}
