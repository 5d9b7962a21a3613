// The JSON-RPC text of an application-server call, shared by the client and the teacher simulator.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The common keys ("ak", "appType", "channel", "clientVersion") are added to params,
// overwriting keys of the same name.
QByteArray BuildRpcEnvelope(const QString &method, QVariantMap params);
