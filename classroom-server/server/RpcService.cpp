/*
 * JSON-RPC request handling for the classroom server. handle() parses and checks the envelope,
 * then dispatch() looks the method up in a fixed table, runs authenticate() first for methods that
 * need a session, and calls the handler with the params and the signed-in user. Each handler
 * returns a Reply whose code 0 means success, and responseBody() turns it into either a result or
 * an error object. Parameter helpers accept integers and ids as JSON numbers or strings. Live
 * lookup, paging and access checks are shared by the room and live handlers.
 */
#include "RpcService.h"

#include "Downloads.h"
#include "LiveAccess.h"
#include "Passwords.h"
#include "RpcErrors.h"
#include "UserSig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QtDebug>

namespace
{

using Reply = RpcService::Reply;

// An empty result object still yields a "result" member, because only code 0 selects the result
// branch in responseBody.
Reply ok(const QJsonObject &result = {})
{
    return Reply{result, 0, QString()};
}

// The result is left undefined, and responseBody ignores it whenever code is non-zero.
Reply fail(int code, const QString &message)
{
    return Reply{QJsonValue(), code, message};
}

Reply badParam(const QString &what)
{
    return fail(rpcerror::InvalidParams, QStringLiteral("参数错误：%1").arg(what));
}

// Integers arrive as JSON numbers or as strings of digits, depending on the caller.
std::optional<qint64> toInteger(const QJsonValue &value)
{
    // A JSON number is accepted only if it is whole and inside the checked range: 42.0 gives 42,
    // while 3.5 or 1e300 give nullopt.
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Range first: converting an out-of-range double to an integer is undefined.
        if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || d != double(qint64(d)))
            return std::nullopt;
        return qint64(d);
    }
    // A string is trimmed before parsing, so " 17 " gives 17. "17a" or an empty string fail
    // toLongLong and fall through to nullopt.
    if (value.isString()) {
        bool isNumber = false;
        const qint64 n = value.toString().trimmed().toLongLong(&isNumber);
        if (isNumber)
            return n;
    }
    return std::nullopt;
}

// Ids arrive as strings, or as numbers from callers that treat them as such.
std::optional<QString> toText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // A whole number such as 12.0 becomes "12". Fractional numbers, booleans, arrays and objects
    // yield nullopt.
    if (const auto n = toInteger(value); value.isDouble() && n)
        return QString::number(*n);
    return std::nullopt;
}

// Writes *error only when the value fails, and the message tells an absent key apart from one that
// is present but unusable. An empty string counts as invalid, not missing.
std::optional<QString> requiredText(const QJsonObject &params, const QString &key, Reply *error)
{
    const auto text = toText(params.value(key));
    if (!text || text->isEmpty())
        *error =
            badParam(params.contains(key) ? QStringLiteral("%1 无效").arg(key) : QStringLiteral("缺少 %1").arg(key));
    return text && !text->isEmpty() ? text : std::nullopt;
}

constexpr int kMaxPageSize = 1000;

std::optional<Page> readPage(const QJsonObject &params, Reply *error)
{
    const QJsonValue num = params.value(QStringLiteral("pageNum"));
    const QJsonValue size = params.value(QStringLiteral("pageSize"));
    // An absent pageNum defaults to 1 and an absent pageSize to kMaxPageSize. A present but null
    // or non-numeric value is rejected instead.
    const auto pageNum = num.isUndefined() ? std::optional<qint64>(1) : toInteger(num);
    const auto pageSize = size.isUndefined() ? std::optional<qint64>(kMaxPageSize) : toInteger(size);
    if (!pageNum || *pageNum < 1 || *pageNum > 1000000) {
        *error = badParam(QStringLiteral("pageNum 无效"));
        return std::nullopt;
    }
    if (!pageSize || *pageSize < 1) {
        *error = badParam(QStringLiteral("pageSize 无效"));
        return std::nullopt;
    }
    Page page;
    // An oversized pageSize is clamped, not refused. For example, pageNum 3 with pageSize 20 gives
    // limit 20 and offset 40, and pageSize 5000 gives limit 1000.
    page.limit = int(qMin<qint64>(*pageSize, kMaxPageSize));
    page.offset = int(qMin<qint64>((*pageNum - 1) * page.limit, std::numeric_limits<int>::max()));
    return page;
}

QJsonObject liveJson(const LiveRow &live)
{
    QJsonArray classIds;
    for (const QString &id : live.classIds)
        classIds.append(id);
    return QJsonObject{
        {"liveId", live.liveId},     {"avRoomId", live.avRoomId},       {"title", live.title},
        {"hostUserId", live.hostId}, {"createUserName", live.hostName}, {"teachingClassIds", classIds},
        {"state", live.state},       {"startTime", live.startTime},     {"endTime", live.endTime},
    };
}

QString notOnAirMessage(const LiveRow &live)
{
    // Any state other than "e" gets the not-yet-started message.
    return live.state == QLatin1String("e") ? QStringLiteral("直播已结束") : QStringLiteral("直播未开始");
}

bool started(const LiveRow &live)
{
    // Only "i" and "e" count as started. Every other state is treated as not yet begun by
    // liveStart and liveEnd.
    return live.state == QLatin1String("i") || live.state == QLatin1String("e");
}

QByteArray responseBody(const QJsonValue &id, const Reply &reply)
{
    QJsonObject response{{"jsonrpc", "2.0"}, {"id", id}};
    // Code 0 selects "result", and any other code selects an "error" object with the code and
    // message. The output is compact JSON with the id echoed back.
    if (reply.code == 0)
        response.insert(QStringLiteral("result"), reply.result);
    else
        response.insert(QStringLiteral("error"), QJsonObject{{"code", reply.code}, {"message", reply.message}});
    return QJsonDocument(response).toJson(QJsonDocument::Compact);
}

} // namespace

// Parts are compared numerically, and a part that does not parse, or a missing part, counts as 0.
// "1.10" vs "1.9" gives 1, and "1.0" vs "1" gives 0.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    for (int i = 0; i < qMax(left.size(), right.size()); ++i) {
        const qint64 l = left.value(i).toLongLong();
        const qint64 r = right.value(i).toLongLong();
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

RpcService::RpcService(Store &store, const Downloads &downloads, const RpcConfig &config)
    : m_store(store), m_downloads(downloads), m_config(config), m_secret(store.relaySecret())
{
}

QByteArray RpcService::handle(const QByteArray &body)
{
    QElapsedTimer timer;
    timer.start();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A body that is not JSON gets a null id, since no id could be read.
    if (parseError.error != QJsonParseError::NoError)
        return responseBody(QJsonValue::Null, fail(rpcerror::ParseError, QStringLiteral("请求不是有效的JSON")));
    if (!doc.isObject())
        return responseBody(QJsonValue::Null, fail(rpcerror::InvalidRequest, QStringLiteral("无效的请求")));

    const QJsonObject request = doc.object();
    const QJsonValue id = request.value(QStringLiteral("id"));
    // A request without an id is still answered, with a null id.
    const QJsonValue replyId = id.isUndefined() ? QJsonValue(QJsonValue::Null) : id;
    const QJsonValue version = request.value(QStringLiteral("jsonrpc"));
    const QJsonValue method = request.value(QStringLiteral("method"));
    const QJsonValue params = request.value(QStringLiteral("params"));

    Reply reply;
    // An absent "jsonrpc" member is tolerated, but a present one must be exactly "2.0". The method
    // must be a string.
    if ((!version.isUndefined() && version != QJsonValue(QStringLiteral("2.0"))) || !method.isString())
        reply = fail(rpcerror::InvalidRequest, QStringLiteral("无效的请求"));
    else if (!params.isUndefined() && !params.isObject())
        reply = badParam(QStringLiteral("params 必须是对象"));
    else
        reply = dispatch(method.toString(), params.toObject());

    // Internal errors are always logged, and every call is logged when verbose is set.
    if (m_config.verbose || reply.code == rpcerror::Internal)
        qInfo().noquote() << method.toString() << "->" << reply.code << reply.message << timer.elapsed() << "ms";
    return responseBody(replyId, reply);
}

RpcService::Reply RpcService::dispatch(const QString &method, const QJsonObject &params)
{
    struct Entry {
        const char *name;
        Reply (RpcService::*handler)(const Call &);
        bool needsSession;
    };
    static const Entry methods[] = {
        {"user.login", &RpcService::login, false},
        {"client.version.check", &RpcService::versionCheck, false},
        {"live.usersig.create", &RpcService::createUserSig, true},
        {"teaching.class.info.list.for.student", &RpcService::classList, true},
        {"live.list.by.teaching.class.id", &RpcService::liveList, true},
        {"live.enter.room", &RpcService::enterRoom, true},
        {"live.quit.room", &RpcService::quitRoom, true},
        {"live.room.member.list", &RpcService::memberList, true},
        {"live.start", &RpcService::liveStart, true},
        {"live.end", &RpcService::liveEnd, true},
    };
    // The table is searched linearly by exact name. An unknown name falls through to
    // MethodNotFound.
    for (const Entry &entry : methods) {
        if (method != QLatin1String(entry.name))
            continue;
        Call call{params, {}};
        // For session methods, authenticate fills call.user, and its failure reply is returned
        // before the handler runs.
        if (entry.needsSession) {
            const Reply denied = authenticate(params, &call.user);
            if (denied.code != 0)
                return denied;
        }
        return (this->*entry.handler)(call);
    }
    return fail(rpcerror::MethodNotFound, QStringLiteral("不支持的方法：%1").arg(method));
}

RpcService::Reply RpcService::authenticate(const QJsonObject &params, UserRow *user)
{
    // A missing or non-string ak reads as empty and is answered with NotSignedIn.
    const QString ak = params.value(QStringLiteral("ak")).toString();
    if (ak.isEmpty())
        return fail(rpcerror::NotSignedIn, QStringLiteral("请先登录"));
    QString userId;
    switch (m_store.session(ak, &userId)) {
    case Store::Session::Unknown:
        return fail(rpcerror::NotSignedIn, QStringLiteral("登录已失效，请重新登录"));
    case Store::Session::Superseded:
        return fail(rpcerror::SessionSuperseded, QStringLiteral("您的账号已在其他设备登录"));
    case Store::Session::Active:
        break;
    }
    // An active session whose user row is gone is treated like an unknown session.
    const auto row = m_store.userById(userId);
    if (!row)
        return fail(rpcerror::NotSignedIn, QStringLiteral("登录已失效，请重新登录"));
    *user = *row;
    return ok();
}

RpcService::Reply RpcService::login(const Call &call)
{
    Reply error;
    // Each check runs only if the previous one passed, so error holds the first failure in the
    // order loginId, saltedPassword, salt.
    const auto loginId = requiredText(call.params, QStringLiteral("loginId"), &error);
    const auto salted = loginId ? requiredText(call.params, QStringLiteral("saltedPassword"), &error) : std::nullopt;
    const auto salt = salted ? requiredText(call.params, QStringLiteral("salt"), &error) : std::nullopt;
    if (!salt)
        return error;

    // An unknown login name answers like a wrong password, so names cannot be probed.
    const auto user = m_store.userByLogin(*loginId);
    if (!user || !passwords::saltedMatches(user->passwordHash, *salt, *salted))
        return fail(rpcerror::WrongPassword, QStringLiteral("用户名或密码错误"));

    // An empty session key from the store is reported as Internal.
    const QString ak = m_store.newSession(user->userId);
    if (ak.isEmpty())
        return fail(rpcerror::Internal, QStringLiteral("服务器内部错误"));
    return ok({{"ak", ak},
               {"userId", user->userId},
               {"nickname", user->nickname},
               {"loginId", user->loginId},
               {"role", user->role}});
}

RpcService::Reply RpcService::createUserSig(const Call &call)
{
    // The expiry is in seconds since the epoch and is computed once, so the signature and the
    // returned expireTime agree.
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + m_config.signatureLifetimeSecs;
    return ok({{"userSig", usersig::make(m_secret, call.user.userId, expires)},
               {"userId", call.user.userId},
               {"expireTime", expires}});
}

RpcService::Reply RpcService::classList(const Call &call)
{
    QJsonArray list;
    for (const ClassRow &row : m_store.classesOf(call.user)) {
        list.append(QJsonObject{{"teachingClassId", row.classId},
                                {"teachingClassName", row.name},
                                {"teacherUserId", row.teacherId},
                                {"teacherName", row.teacherName}});
    }
    // Classes are not paged here, so total is just the number of listed entries.
    return ok({{"list", list}, {"total", list.size()}});
}

RpcService::Reply RpcService::liveList(const Call &call)
{
    Reply error;
    const auto page = readPage(call.params, &error);
    if (!page)
        return error;
    std::optional<QString> classId;
    const QJsonValue value = call.params.value(QStringLiteral("teachingClassId"));
    // An absent or null teachingClassId means no class filter. Any other value must convert
    // through toText.
    if (!value.isUndefined() && !value.isNull()) {
        classId = toText(value);
        if (!classId)
            return badParam(QStringLiteral("teachingClassId 无效"));
    }
    int total = 0;
    QJsonArray list;
    // The store fills total, which can exceed the page's length.
    for (const LiveRow &live : m_store.livesOf(call.user, classId, *page, &total))
        list.append(liveJson(live));
    return ok({{"list", list}, {"total", total}});
}

std::optional<LiveRow> RpcService::findLive(const QJsonObject &params, Reply *error)
{
    const QJsonValue room = params.value(QStringLiteral("avRoomId"));
    std::optional<LiveRow> live;
    // avRoomId takes precedence whenever the key is present. An unusable avRoomId is an error even
    // when a valid liveId is also given.
    if (!room.isUndefined()) {
        const auto number = toInteger(room);
        if (!number) {
            *error = badParam(QStringLiteral("avRoomId 无效"));
            return std::nullopt;
        }
        live = m_store.liveByRoom(*number);
    } else {
        const auto liveId = requiredText(params, QStringLiteral("liveId"), error);
        if (!liveId)
            return std::nullopt;
        live = m_store.liveById(*liveId);
    }
    // On not found, the empty optional is returned along with LiveNotFound in *error.
    if (!live)
        *error = fail(rpcerror::LiveNotFound, QStringLiteral("直播不存在"));
    return live;
}

bool RpcService::canAccess(const UserRow &user, const LiveRow &live)
{
    return m_store.mayEnter(user.userId, live);
}

RpcService::Reply RpcService::enterRoom(const Call &call)
{
    Reply error;
    const auto live = findLive(call.params, &error);
    if (!live)
        return error;
    // The caller hosts the live exactly when its user id equals the live's hostId. This flag feeds
    // both the access decision and the recorded role, "t" or "s".
    const bool host = call.user.userId == live->hostId;
    const liveaccess::Entry entry = liveaccess::entry(canAccess(call.user, *live), host, live->state);
    if (entry == liveaccess::Entry::Forbidden)
        return fail(rpcerror::NotInClass, QStringLiteral("没有权限进入该直播"));
    if (entry == liveaccess::Entry::NotOnAir)
        return fail(rpcerror::LiveNotOnAir, notOnAirMessage(*live));
    m_store.enterRoom(live->liveId, call.user.userId, host ? QStringLiteral("t") : QStringLiteral("s"));
    return ok({{"liveId", live->liveId}, {"avRoomId", live->avRoomId}});
}

RpcService::Reply RpcService::quitRoom(const Call &call)
{
    Reply error;
    const auto live = findLive(call.params, &error);
    if (!live)
        return error;
    // Leaving needs only that the live exists. Neither access nor state is checked before the
    // store removes the caller.
    m_store.quitRoom(live->liveId, call.user.userId);
    return ok({{"liveId", live->liveId}, {"avRoomId", live->avRoomId}});
}

RpcService::Reply RpcService::memberList(const Call &call)
{
    Reply error;
    // Paging is checked before the live lookup, so a bad page parameter is reported first.
    const auto page = readPage(call.params, &error);
    if (!page)
        return error;
    const auto live = findLive(call.params, &error);
    if (!live)
        return error;
    if (!canAccess(call.user, *live))
        return fail(rpcerror::NotInClass, QStringLiteral("没有权限进入该直播"));
    int total = 0;
    QJsonArray list;
    for (const MemberRow &member : m_store.members(live->liveId, *page, &total))
        list.append(QJsonObject{{"userId", member.userId}, {"nickname", member.nickname}, {"role", member.role}});
    return ok({{"list", list}, {"total", total}});
}

RpcService::Reply RpcService::versionCheck(const Call &call)
{
    const QJsonValue value = call.params.value(QStringLiteral("clientVersion"));
    if (!value.isString() || value.toString().isEmpty())
        return badParam(QStringLiteral("缺少 clientVersion"));
    // Only the text after the last '_' is compared: "win_1.2.3" gives "1.2.3", and a version
    // without '_' is used whole.
    const QString clientVersion = value.toString().section(QLatin1Char('_'), -1);
    const QString newest = m_config.newestVersion;
    // Type 1 means the client is at least the newest version, so no URL is sent.
    if (compareVersions(clientVersion, newest) >= 0)
        return ok({{"type", 1}, {"newestVersion", newest}});

    const QString installer = m_downloads.installerName();
    if (installer.isEmpty())
        return fail(rpcerror::NoInstaller, QStringLiteral("暂无可用的更新安装包"));
    // The installer name is percent-encoded for the path. The port is whatever setHttpPort last
    // stored, and 0 if it was never set.
    const QString url = QStringLiteral("http://127.0.0.1:%1/downloads/%2")
                            .arg(m_httpPort.load())
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(installer)));
    return ok({{"type", 2}, {"newestVersion", newest}, {"updateUrl", url}});
}

RpcService::Reply RpcService::liveStart(const Call &call)
{
    Reply error;
    auto live = findLive(call.params, &error);
    if (!live)
        return error;
    if (call.user.userId != live->hostId)
        return fail(rpcerror::NotHost, QStringLiteral("只有主讲老师可以操作该直播"));
    // An ended live cannot be restarted.
    if (live->state == QLatin1String("e"))
        return fail(rpcerror::LiveNotOnAir, notOnAirMessage(*live));
    // An already started live is returned unchanged without writing to the store, so repeated
    // calls are harmless.
    if (!started(*live)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Keep the planned length, so the lobby's time span stays meaningful.
        live->endTime = now + qMax<qint64>(0, live->endTime - live->startTime);
        live->startTime = now;
        live->state = QStringLiteral("i");
        if (!m_store.updateLive(*live))
            return fail(rpcerror::Internal, QStringLiteral("服务器内部错误"));
    }
    return ok(liveJson(*live));
}

RpcService::Reply RpcService::liveEnd(const Call &call)
{
    Reply error;
    auto live = findLive(call.params, &error);
    if (!live)
        return error;
    if (call.user.userId != live->hostId)
        return fail(rpcerror::NotHost, QStringLiteral("只有主讲老师可以操作该直播"));
    // Ending an already ended live changes nothing and returns it as stored.
    if (live->state != QLatin1String("e")) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A live called off before it began ends now rather than before its own start.
        if (!started(*live))
            live->startTime = now;
        live->state = QStringLiteral("e");
        live->endTime = now;
        if (!m_store.updateLive(*live))
            return fail(rpcerror::Internal, QStringLiteral("服务器内部错误"));
        // Room members are cleared only after the ended state is saved. When the update fails, the
        // room is left as it was.
        m_store.clearRoom(live->liveId);
    }
    return ok(liveJson(*live));
}
