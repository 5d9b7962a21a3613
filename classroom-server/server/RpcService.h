// The JSON-RPC 2.0 methods of the classroom server. Takes a request body, returns the
// response body; safe to call from several HTTP threads at once.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <functional>

#include "SignInThrottle.h"
#include "Store.h"

class Downloads;

struct RpcConfig {
    QString newestVersion = QStringLiteral("1.0");
    qint64 signatureLifetimeSecs = 24 * 3600;
    // The first lock of a login name after repeated failed sign-ins; later ones double.
    qint64 signInLockMs = 30 * 1000;
    bool verbose = false;
};

// "1.10" > "1.9"; missing parts count as 0.
int compareVersions(const QString &a, const QString &b);

class RpcService
{
public:
    RpcService(Store &store, const Downloads &downloads, const RpcConfig &config);

    // The HTTP port that update URLs name; known only once the listener is bound.
    void setHttpPort(quint16 port) { m_httpPort = port; }
    // Told the user id whenever a sign-in supersedes that user's older sessions; called on a
    // worker thread, before any call set up beforehand.
    void setSessionReplaced(std::function<void(const QString &userId)> observer)
    {
        m_sessionReplaced = std::move(observer);
    }

    QByteArray handle(const QByteArray &body);

    struct Reply {
        QJsonValue result;
        int code = 0;
        QString message;
    };
    struct Call {
        QJsonObject params;
        UserRow user;
        QString sessionTag;
    };

private:
    Reply dispatch(const QString &method, const QJsonObject &params);
    Reply authenticate(Call *call);

    Reply login(const Call &call);
    Reply createUserSig(const Call &call);
    Reply classList(const Call &call);
    Reply liveList(const Call &call);
    Reply enterRoom(const Call &call);
    Reply quitRoom(const Call &call);
    Reply memberList(const Call &call);
    Reply versionCheck(const Call &call);
    Reply liveStart(const Call &call);
    Reply liveEnd(const Call &call);

    std::optional<LiveRow> findLive(const QJsonObject &params, Reply *error);
    // The live the call names, when the caller hosts it.
    std::optional<LiveRow> findHostedLive(const Call &call, Reply *error);
    Reply requireAccess(const UserRow &user, const LiveRow &live);
    Reply endLive(LiveRow live);

    Store &m_store;
    const Downloads &m_downloads;
    RpcConfig m_config;
    QByteArray m_secret;
    std::atomic<quint16> m_httpPort{0};
    SignInThrottle m_throttle;
    std::function<void(const QString &userId)> m_sessionReplaced;
};
