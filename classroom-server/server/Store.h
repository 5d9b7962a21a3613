// The classroom server's storage: one SQLite file holding accounts, classes, lives, room
// members, sessions and the relay secret. Every method is safe to call from any thread. The
// file and its journals are readable by their owner only: stored hashes sign in and the
// secret signs for the relay.
#pragma once

#include "StoreResult.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

struct sqlite3;

struct UserRow {
    QString userId;
    QString loginId;
    QString nickname;
    QString role; // "s" student, "t" teacher
    QString passwordHash;
    bool isTeacher() const { return role == QLatin1String("t"); }
};

struct ClassRow {
    QString classId;
    QString name;
    QString teacherId;
    QString teacherName;
};

struct LiveRow {
    QString liveId;
    qint64 avRoomId = 0;
    QString title;
    QString hostId;
    QString hostName;
    QString state;        // "v"/"s" not started, "i" on air, "e" ended
    qint64 startTime = 0; // ms since the epoch
    qint64 endTime = 0;
    QStringList classIds;
};

struct MemberRow {
    QString userId;
    QString nickname;
    QString role;
};

struct Page {
    int offset = 0;
    int limit = 1000;
};

enum class SessionState { Active, Superseded, Expired, Unknown };

struct SessionRow {
    SessionState state = SessionState::Unknown;
    QString userId;
    QString tag; // names the session in relay signatures
};

class Store
{
public:
    // A session unused for this long is signed out.
    static constexpr qint64 kSessionIdleMs = 12 * 3600 * 1000LL;

    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    StoreStatus open(const QString &path);
    void close();
    // Runs work as one transaction: all of its writes, or none when it fails.
    StoreStatus inTransaction(const std::function<StoreStatus()> &work);

    StoreResult<bool> hasUsers();
    // Created on first use and kept, so signatures stay valid across restarts.
    StoreResult<QByteArray> relaySecret();

    StoreResult<std::optional<UserRow>> userByLogin(const QString &loginId);
    StoreResult<std::optional<UserRow>> userById(const QString &userId);
    StoreResult<QList<UserRow>> users();
    // Empty userId picks the next free number. Returns the user id.
    StoreResult<QString> addUser(const UserRow &user);
    // Also ends the account's sessions. False when there is no such account.
    StoreResult<bool> setPasswordHash(const QString &loginId, const QString &hash);

    // A new session replaces every older one of the same user. Returns the ak.
    StoreResult<QString> newSession(const QString &userId);
    // Looks the session up and marks it used.
    StoreResult<SessionRow> session(const QString &ak);
    // The tag of the user's current session, empty when none is active.
    StoreResult<QString> activeSessionTag(const QString &userId);

    // Students get the classes they are enrolled in, teachers the classes they teach.
    StoreResult<QList<ClassRow>> classesOf(const UserRow &user);
    StoreResult<QString> addClass(const ClassRow &row);
    StoreStatus enrol(const QString &classId, const QString &userId);

    StoreResult<std::optional<LiveRow>> liveById(const QString &liveId);
    StoreResult<std::optional<LiveRow>> liveByRoom(qint64 avRoomId);
    // Lives of the user's classes (a teacher: the lives they host), optionally of one class only.
    StoreResult<PageOf<LiveRow>> livesOf(const UserRow &user, const std::optional<QString> &classId, Page page);
    // The live's host, or a student of one of its classes (other teachers are not).
    StoreResult<bool> mayEnter(const QString &userId, const LiveRow &live);
    StoreResult<QString> addLive(const LiveRow &row);
    StoreStatus updateLive(const LiveRow &row);

    StoreStatus enterRoom(const QString &liveId, const QString &userId, const QString &role);
    StoreStatus quitRoom(const QString &liveId, const QString &userId);
    StoreStatus clearRoom(const QString &liveId);
    StoreResult<PageOf<MemberRow>> members(const QString &liveId, Page page);

private:
    StoreStatus migrate();
    StoreStatus fillLives(QList<LiveRow> &lives);
    StoreResult<std::optional<LiveRow>> liveWhere(const char *condition, const QString &value);
    StoreResult<std::optional<UserRow>> userWhere(const char *column, const QString &value);
    StoreResult<QString> nextId(const char *table, const char *column, qint64 first);

    std::recursive_mutex m_mutex;
    sqlite3 *m_db = nullptr;
};
