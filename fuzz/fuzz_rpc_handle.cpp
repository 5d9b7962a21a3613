// The classroom server's JSON-RPC handling of one request body, against a demo school in a
// private database: every body must give a JSON answer, never a crash.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include "DemoData.h"
#include "Downloads.h"
#include "RpcService.h"
#include "Store.h"

namespace
{
RpcService *service()
{
    static QTemporaryDir dir;
    static Store store;
    static Downloads downloads(dir.path(), QString());
    static RpcService *rpc = [] {
        QString error;
        if (!store.open(QDir(dir.path()).filePath(QStringLiteral("fuzz.db")), &error) ||
            !demo::load(store, QDateTime::currentMSecsSinceEpoch(), &error))
            qFatal("fuzz set-up: %s", qPrintable(error));
        return new RpcService(store, downloads, RpcConfig());
    }();
    return rpc;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer = service()->handle(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (answer.isEmpty())
        __builtin_trap();
    return 0;
}
