#include "RpcService.h"

#include "Downloads.h"
#include "LiveAccess.h"
#include "Passwords.h"
#include "RpcErrors.h"
#include "UserSig.h"

#include "Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QtDebug>

namespace
{

using Reply = RpcService::Reply;

Reply ok(const QJsonObject &result = {})
{
    return Reply{result, 0, QString()};
}

Reply fail(int code, const QString &message)
{
    return Reply{QJsonValue(), code, message};
}

// Whatever the store reports goes to the log; the caller learns only that the server failed.
template <typename T> Reply storeFailed(const StoreResult<T> &result)
{
    qWarning().noquote() << "store:" << result.error();
    return fail(rpcerror::Internal, QStringLiteral("服务器内部错误"));
}

Reply badParam(const QString &what)
{
    return fail(rpcerror::InvalidParams, QStringLiteral("参数错误：%1").arg(what));
}

// Integers arrive as JSON numbers or as strings of digits, depending on the caller.
std::optional<qint64> toInteger(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Range first: converting an out-of-range double to an integer is undefined.
        if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || d != double(qint64(d)))
            return std::nullopt;
        return qint64(d);
    }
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
    if (const auto n = toInteger(value); value.isDouble() && n)
        return QString::number(*n);
    return std::nullopt;
}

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
    return live.state == QLatin1String("e") ? QStringLiteral("直播已结束") : QStringLiteral("直播未开始");
}

bool started(const LiveRow &live)
{
    return live.state == QLatin1String("i") || live.state == QLatin1String("e");
}

// Qt parses only objects and arrays at the top; a lone number, string or literal is valid JSON
// that is no request.
bool isBareScalar(const QByteArray &body)
{
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]");
    return wrapped.isArray() && wrapped.array().size() == 1;
}

QByteArray responseBody(const QJsonValue &id, const Reply &reply)
{
    QJsonObject response{{"jsonrpc", "2.0"}, {"id", id}};
    if (reply.code == 0)
        response.insert(QStringLiteral("result"), reply.result);
    else
        response.insert(QStringLiteral("error"), QJsonObject{{"code", reply.code}, {"message", reply.message}});
    return QJsonDocument(response).toJson(QJsonDocument::Compact);
}

} // namespace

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
    : m_store(store), m_downloads(downloads), m_config(config), m_secret(store.relaySecret().value()),
      m_throttle(config.signInLockMs)
{
}

QByteArray RpcService::handle(const QByteArray &body)
{
    QElapsedTimer timer;
    timer.start();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError && !isBareScalar(body))
        return responseBody(QJsonValue::Null, fail(rpcerror::ParseError, QStringLiteral("请求不是有效的JSON")));
    if (!doc.isObject())
        return responseBody(QJsonValue::Null, fail(rpcerror::InvalidRequest, QStringLiteral("无效的请求")));

    const QJsonObject request = doc.object();
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue replyId = id.isUndefined() ? QJsonValue(QJsonValue::Null) : id;
    const QJsonValue version = request.value(QStringLiteral("jsonrpc"));
    const QJsonValue method = request.value(QStringLiteral("method"));
    const QJsonValue params = request.value(QStringLiteral("params"));

    Reply reply;
    if ((!version.isUndefined() && version != QJsonValue(QStringLiteral("2.0"))) || !method.isString())
        reply = fail(rpcerror::InvalidRequest, QStringLiteral("无效的请求"));
    else if (!params.isUndefined() && !params.isObject())
        reply = badParam(QStringLiteral("params 必须是对象"));
    else
        reply = dispatch(method.toString(), params.toObject());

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
    for (const Entry &entry : methods) {
        if (method != QLatin1String(entry.name))
            continue;
        Call call{params, {}, {}};
        if (entry.needsSession) {
            const Reply denied = authenticate(&call);
            if (denied.code != 0)
                return denied;
        }
        return (this->*entry.handler)(call);
    }
    return fail(rpcerror::MethodNotFound, QStringLiteral("不支持的方法：%1").arg(method));
}

RpcService::Reply RpcService::authenticate(Call *call)
{
    const QString ak = call->params.value(QStringLiteral("ak")).toString();
    if (ak.isEmpty())
        return fail(rpcerror::NotSignedIn, QStringLiteral("请先登录"));
    const auto session = m_store.session(ak);
    if (!session.ok())
        return storeFailed(session);
    switch (session->state) {
    case SessionState::Unknown:
    case SessionState::Expired:
        return fail(rpcerror::NotSignedIn, QStringLiteral("登录已失效，请重新登录"));
    case SessionState::Superseded:
        return fail(rpcerror::SessionSuperseded, QStringLiteral("您的账号已在其他设备登录"));
    case SessionState::Active:
        break;
    }
    const auto row = m_store.userById(session->userId);
    if (!row.ok())
        return storeFailed(row);
    if (!*row)
        return fail(rpcerror::NotSignedIn, QStringLiteral("登录已失效，请重新登录"));
    call->user = **row;
    call->sessionTag = session->tag;
    return ok();
}

RpcService::Reply RpcService::login(const Call &call)
{
    Reply error;
    const auto loginId = requiredText(call.params, QStringLiteral("loginId"), &error);
    const auto salted = loginId ? requiredText(call.params, QStringLiteral("saltedPassword"), &error) : std::nullopt;
    const auto salt = salted ? requiredText(call.params, QStringLiteral("salt"), &error) : std::nullopt;
    if (!salt)
        return error;

    // A locked name is refused without a look at the password, right or wrong.
    qint64 lock = 0;
    if (!m_throttle.tryAttempt(*loginId, nowMs(), &lock))
        return fail(rpcerror::TooManyAttempts, QStringLiteral("尝试次数过多，请稍后再试"));
    const auto user = m_store.userByLogin(*loginId);
    if (!user.ok())
        return storeFailed(user);
    // An unknown login name answers (and locks) like a wrong password, so names cannot be probed.
    if (!*user || !passwords::saltedMatches((*user)->passwordHash, *salt, *salted)) {
        if (lock > 0)
            qWarning() << "sign-in of" << *loginId << "refused for" << (lock + 999) / 1000
                       << "s after repeated failures";
        return fail(rpcerror::WrongPassword, QStringLiteral("用户名或密码错误"));
    }
    m_throttle.succeeded(*loginId);

    const UserRow &row = **user;
    const auto ak = m_store.newSession(row.userId);
    if (!ak.ok())
        return storeFailed(ak);
    if (m_sessionReplaced)
        m_sessionReplaced(row.userId);
    return ok({{"ak", *ak},
               {"userId", row.userId},
               {"nickname", row.nickname},
               {"loginId", row.loginId},
               {"role", row.role}});
}

RpcService::Reply RpcService::createUserSig(const Call &call)
{
    if (m_secret.isEmpty())
        return storeFailed(StoreStatus::failure(QStringLiteral("no relay secret")));
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + m_config.signatureLifetimeSecs;
    return ok({{"userSig", usersig::make(m_secret, call.user.userId, expires, call.sessionTag)},
               {"userId", call.user.userId},
               {"expireTime", expires}});
}

RpcService::Reply RpcService::classList(const Call &call)
{
    const auto classes = m_store.classesOf(call.user);
    if (!classes.ok())
        return storeFailed(classes);
    QJsonArray list;
    for (const ClassRow &row : *classes) {
        list.append(QJsonObject{{"teachingClassId", row.classId},
                                {"teachingClassName", row.name},
                                {"teacherUserId", row.teacherId},
                                {"teacherName", row.teacherName}});
    }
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
    if (!value.isUndefined() && !value.isNull()) {
        classId = toText(value);
        if (!classId)
            return badParam(QStringLiteral("teachingClassId 无效"));
    }
    const auto lives = m_store.livesOf(call.user, classId, *page);
    if (!lives.ok())
        return storeFailed(lives);
    QJsonArray list;
    for (const LiveRow &live : lives->rows)
        list.append(liveJson(live));
    return ok({{"list", list}, {"total", lives->total}});
}

std::optional<LiveRow> RpcService::findLive(const QJsonObject &params, Reply *error)
{
    const QJsonValue room = params.value(QStringLiteral("avRoomId"));
    StoreResult<std::optional<LiveRow>> live{std::nullopt};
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
    if (!live.ok())
        *error = storeFailed(live);
    else if (!*live)
        *error = fail(rpcerror::LiveNotFound, QStringLiteral("直播不存在"));
    return live.ok() ? *live : std::nullopt;
}

std::optional<LiveRow> RpcService::findHostedLive(const Call &call, Reply *error)
{
    auto live = findLive(call.params, error);
    if (live && call.user.userId != live->hostId) {
        *error = fail(rpcerror::NotHost, QStringLiteral("只有主讲老师可以操作该直播"));
        return std::nullopt;
    }
    return live;
}

RpcService::Reply RpcService::requireAccess(const UserRow &user, const LiveRow &live)
{
    const auto member = m_store.mayEnter(user.userId, live);
    if (!member.ok())
        return storeFailed(member);
    return *member ? ok() : fail(rpcerror::NotInClass, QStringLiteral("没有权限进入该直播"));
}

RpcService::Reply RpcService::enterRoom(const Call &call)
{
    Reply error;
    const auto live = findLive(call.params, &error);
    if (!live)
        return error;
    if (const Reply denied = requireAccess(call.user, *live); denied.code != 0)
        return denied;
    const bool host = call.user.userId == live->hostId;
    // Past the access check only the live's state can keep the user out.
    if (liveaccess::entry(true, host, live->state) == liveaccess::Entry::NotOnAir)
        return fail(rpcerror::LiveNotOnAir, notOnAirMessage(*live));
    const auto entered =
        m_store.enterRoom(live->liveId, call.user.userId, host ? QStringLiteral("t") : QStringLiteral("s"));
    if (!entered.ok())
        return storeFailed(entered);
    return ok({{"liveId", live->liveId}, {"avRoomId", live->avRoomId}});
}

RpcService::Reply RpcService::quitRoom(const Call &call)
{
    Reply error;
    const auto live = findLive(call.params, &error);
    if (!live)
        return error;
    if (const auto left = m_store.quitRoom(live->liveId, call.user.userId); !left.ok())
        return storeFailed(left);
    return ok({{"liveId", live->liveId}, {"avRoomId", live->avRoomId}});
}

RpcService::Reply RpcService::memberList(const Call &call)
{
    Reply error;
    const auto page = readPage(call.params, &error);
    if (!page)
        return error;
    const auto live = findLive(call.params, &error);
    if (!live)
        return error;
    if (const Reply denied = requireAccess(call.user, *live); denied.code != 0)
        return denied;
    const auto members = m_store.members(live->liveId, *page);
    if (!members.ok())
        return storeFailed(members);
    QJsonArray list;
    for (const MemberRow &member : members->rows)
        list.append(QJsonObject{{"userId", member.userId}, {"nickname", member.nickname}, {"role", member.role}});
    return ok({{"list", list}, {"total", members->total}});
}

RpcService::Reply RpcService::versionCheck(const Call &call)
{
    const QJsonValue value = call.params.value(QStringLiteral("clientVersion"));
    if (!value.isString() || value.toString().isEmpty())
        return badParam(QStringLiteral("缺少 clientVersion"));
    const QString clientVersion = value.toString().section(QLatin1Char('_'), -1);
    const QString newest = m_config.newestVersion;
    if (compareVersions(clientVersion, newest) >= 0)
        return ok({{"type", 1}, {"newestVersion", newest}});

    const QString installer = m_downloads.installerName();
    if (installer.isEmpty())
        return fail(rpcerror::NoInstaller, QStringLiteral("暂无可用的更新安装包"));
    const QString url = QStringLiteral("http://127.0.0.1:%1/downloads/%2")
                            .arg(m_httpPort.load())
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(installer)));
    return ok({{"type", 2}, {"newestVersion", newest}, {"updateUrl", url}});
}

RpcService::Reply RpcService::liveStart(const Call &call)
{
    Reply error;
    auto live = findHostedLive(call, &error);
    if (!live)
        return error;
    if (live->state == QLatin1String("e"))
        return fail(rpcerror::LiveNotOnAir, notOnAirMessage(*live));
    if (!started(*live)) {
        const qint64 now = nowMs();
        // Keep the planned length, so the lobby's time span stays meaningful.
        live->endTime = now + qMax<qint64>(0, live->endTime - live->startTime);
        live->startTime = now;
        live->state = QStringLiteral("i");
        if (const auto updated = m_store.updateLive(*live); !updated.ok())
            return storeFailed(updated);
    }
    return ok(liveJson(*live));
}

RpcService::Reply RpcService::liveEnd(const Call &call)
{
    Reply error;
    const auto live = findHostedLive(call, &error);
    if (!live)
        return error;
    return live->state == QLatin1String("e") ? ok(liveJson(*live)) : endLive(*live);
}

RpcService::Reply RpcService::endLive(LiveRow live)
{
    const qint64 now = nowMs();
    // A live called off before it began ends now rather than before its own start.
    if (!started(live))
        live.startTime = now;
    live.state = QStringLiteral("e");
    live.endTime = now;
    const auto ended = m_store.inTransaction([&] {
        const auto updated = m_store.updateLive(live);
        return updated.ok() ? m_store.clearRoom(live.liveId) : updated;
    });
    if (!ended.ok())
        return storeFailed(ended);
    return ok(liveJson(live));
}
