// The classroom server's storage: one SQLite file holding accounts, classes, lives, room
// members, sessions and the relay secret. Every method is safe to call from any thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

class Store
{
public:
    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool open(const QString &path, QString *error);
    void close();

    bool hasUsers();
    // Created on first use and kept, so signatures stay valid across restarts.
    QByteArray relaySecret();

    std::optional<UserRow> userByLogin(const QString &loginId);
    std::optional<UserRow> userById(const QString &userId);
    QList<UserRow> users();
    // Empty userId picks the next free number. Returns the user id, or empty with *error set.
    QString addUser(const UserRow &user, QString *error);
    bool setPasswordHash(const QString &loginId, const QString &hash);

    // A new session replaces every older one of the same user.
    QString newSession(const QString &userId);
    enum class Session { Active, Superseded, Unknown };
    Session session(const QString &ak, QString *userId);

    // Students get the classes they are enrolled in, teachers the classes they teach.
    QList<ClassRow> classesOf(const UserRow &user);
    QString addClass(const ClassRow &row, QString *error);
    bool enrol(const QString &classId, const QString &userId, QString *error);

    std::optional<LiveRow> liveById(const QString &liveId);
    std::optional<LiveRow> liveByRoom(qint64 avRoomId);
    // Lives of the user's classes (a teacher: the lives they host), optionally of one class only.
    QList<LiveRow> livesOf(const UserRow &user, const std::optional<QString> &classId, Page page, int *total);
    // The live's host, or a student of one of its classes (other teachers are not).
    bool mayEnter(const QString &userId, const LiveRow &live);
    QString addLive(const LiveRow &row, QString *error);
    bool updateLive(const LiveRow &row);

    void enterRoom(const QString &liveId, const QString &userId, const QString &role);
    void quitRoom(const QString &liveId, const QString &userId);
    void clearRoom(const QString &liveId);
    QList<MemberRow> members(const QString &liveId, Page page, int *total);

private:
    bool migrate(QString *error);
    QList<LiveRow> fillLives(QList<LiveRow> lives);
    std::optional<LiveRow> liveWhere(const char *condition, const QString &value);
    QString nextId(const char *table, const char *column, qint64 first);

    std::recursive_mutex m_mutex;
    sqlite3 *m_db = nullptr;
};
