#include "Store.h"

#include "Clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QtDebug>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One prepared statement; binds and reads Qt types, finalises itself.
class Stmt
{
public:
    Stmt(sqlite3 *db, const QString &sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), text.size(), &m_stmt, nullptr) != SQLITE_OK)
            fail();
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    Stmt &bind(int i, const QString &value)
    {
        if (value.isNull()) {
            sqlite3_bind_null(m_stmt, i);
        } else {
            const QByteArray utf8 = value.toUtf8();
            sqlite3_bind_text(m_stmt, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Stmt &bind(int i, qint64 value)
    {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    Stmt &bindBlob(int i, const QByteArray &value)
    {
        sqlite3_bind_blob(m_stmt, i, value.constData(), value.size(), SQLITE_TRANSIENT);
        return *this;
    }

    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    // True while there is a row to read.
    bool next()
    {
        if (!m_stmt)
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    bool exec()
    {
        while (next()) {
        }
        return m_ok;
    }

    QString text(int col) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, col)) : QString();
    }
    qint64 int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    QByteArray blob(int col) const
    {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, col));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, col));
    }
    bool ok() const { return m_ok; }
    StoreStatus status() const { return result(Done()); }
    // value when every step so far went well, the error otherwise.
    template <typename T> StoreResult<T> result(T value) const
    {
        return m_ok ? StoreResult<T>(std::move(value)) : StoreResult<T>::failure(m_error);
    }
    // The outcome of running the statement to its end.
    StoreStatus run()
    {
        exec();
        return status();
    }

private:
    void fail()
    {
        m_ok = false;
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        qWarning().noquote() << "sqlite:" << m_error;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = true;
    QString m_error;
};

StoreStatus execAll(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return Done();
    const QString error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return StoreStatus::failure(error);
}

// Commits when commit() was called, rolls back otherwise. Inside another transaction it is a
// savepoint, so a failed part undoes only itself and the outer one decides.
class Transaction
{
public:
    explicit Transaction(sqlite3 *db) : m_db(db), m_nested(!sqlite3_get_autocommit(db))
    {
        m_begun = execAll(db, m_nested ? "SAVEPOINT part" : "BEGIN IMMEDIATE");
    }
    ~Transaction()
    {
        if (m_begun.ok() && !m_done)
            execAll(m_db, m_nested ? "ROLLBACK TO part; RELEASE part" : "ROLLBACK");
    }
    const StoreStatus &begun() const { return m_begun; }
    StoreStatus commit()
    {
        m_done = true;
        return execAll(m_db, m_nested ? "RELEASE part" : "COMMIT");
    }

private:
    sqlite3 *m_db;
    bool m_nested;
    bool m_done = false;
    StoreStatus m_begun{Done()};
};

const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE IF NOT EXISTS users (
  user_id TEXT PRIMARY KEY,
  login_id TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('s', 't')),
  password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS classes (
  class_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  teacher_id TEXT NOT NULL REFERENCES users(user_id));
CREATE TABLE IF NOT EXISTS class_members (
  class_id TEXT NOT NULL REFERENCES classes(class_id),
  user_id TEXT NOT NULL REFERENCES users(user_id),
  PRIMARY KEY (class_id, user_id));
CREATE TABLE IF NOT EXISTS lives (
  live_id TEXT PRIMARY KEY,
  av_room_id INTEGER NOT NULL UNIQUE,
  title TEXT NOT NULL,
  host_id TEXT NOT NULL REFERENCES users(user_id),
  state TEXT NOT NULL CHECK (state IN ('v', 's', 'i', 'e')),
  start_time INTEGER NOT NULL,
  end_time INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS live_classes (
  live_id TEXT NOT NULL REFERENCES lives(live_id),
  class_id TEXT NOT NULL REFERENCES classes(class_id),
  position INTEGER NOT NULL,
  PRIMARY KEY (live_id, class_id));
CREATE TABLE IF NOT EXISTS live_members (
  live_id TEXT NOT NULL REFERENCES lives(live_id),
  user_id TEXT NOT NULL REFERENCES users(user_id),
  role TEXT NOT NULL,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (live_id, user_id));
CREATE TABLE IF NOT EXISTS sessions (
  ak_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(user_id),
  created_at INTEGER NOT NULL,
  active INTEGER NOT NULL,
  last_used INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, active);
CREATE INDEX IF NOT EXISTS class_members_by_user ON class_members(user_id);
CREATE INDEX IF NOT EXISTS live_classes_by_class ON live_classes(class_id);
)";

// Tokens are kept only as hashes, so a copied database file signs nobody in.
QString akHash(const QString &ak)
{
    return QString::fromLatin1(QCryptographicHash::hash(ak.toUtf8(), QCryptographicHash::Sha256).toHex());
}

const char *const kLiveColumns = "SELECT l.live_id, l.av_room_id, l.title, l.host_id, IFNULL(h.nickname, ''), l.state, "
                                 "l.start_time, l.end_time FROM lives l LEFT JOIN users h ON h.user_id = l.host_id ";

LiveRow readLive(const Stmt &q)
{
    LiveRow row;
    row.liveId = q.text(0);
    row.avRoomId = q.int64(1);
    row.title = q.text(2);
    row.hostId = q.text(3);
    row.hostName = q.text(4);
    row.state = q.text(5);
    row.startTime = q.int64(6);
    row.endTime = q.int64(7);
    return row;
}

const char *const kUserColumns = "SELECT user_id, login_id, nickname, role, password_hash FROM users ";

// Owner-only, for the file and for journals SQLite has made beside it.
void restrictModes(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QByteArray name = (path + QLatin1String(suffix)).toLocal8Bit();
        if (::access(name.constData(), F_OK) == 0)
            ::chmod(name.constData(), S_IRUSR | S_IWUSR);
    }
}

// A new database file is owner-only from its first byte; SQLite gives its journals the same mode.
bool createPrivate(const QString &path, QString *error)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    restrictModes(path);
    return true;
}

UserRow readUser(const Stmt &q)
{
    return UserRow{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4)};
}

} // namespace

Store::~Store()
{
    close();
}

StoreStatus Store::open(const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    close();
    QString error;
    if (!createPrivate(path, &error))
        return StoreStatus::failure(error);
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(m_db));
        close();
        return StoreStatus::failure(error);
    }
    // Operator commands may write while the server runs; wait for their lock instead of failing.
    sqlite3_busy_timeout(m_db, 5000);
    StoreStatus status = execAll(m_db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
    if (status.ok())
        status = migrate();
    if (!status.ok())
        close();
    restrictModes(path);
    return status;
}

void Store::close()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

StoreStatus Store::migrate()
{
    const StoreStatus created = execAll(m_db, kSchema);
    if (!created.ok())
        return created;
    // Databases from before idle expiry lack the column; their sessions count as used now.
    Stmt columns(m_db, "SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'last_used'");
    if (columns.next())
        return Done();
    if (!columns.ok())
        return columns.status();
    Stmt add(m_db, "ALTER TABLE sessions ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0");
    return add.run();
}

StoreStatus Store::inTransaction(const std::function<StoreStatus()> &work)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Transaction tx(m_db);
    if (!tx.begun().ok())
        return tx.begun();
    const StoreStatus result = work();
    return result.ok() ? tx.commit() : result;
}

StoreResult<bool> Store::hasUsers()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT 1 FROM users LIMIT 1");
    const bool any = q.next();
    return q.result(any);
}

StoreResult<QByteArray> Store::relaySecret()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QByteArray fresh(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(fresh.data()), fresh.size() / 4);
    // INSERT OR IGNORE keeps the first secret even if two server processes start at once.
    Stmt insert(m_db, "INSERT OR IGNORE INTO meta(key, value) VALUES ('relay_secret', ?1)");
    if (!insert.bindBlob(1, fresh).run().ok())
        return StoreResult<QByteArray>::failure(insert.status());
    Stmt q(m_db, "SELECT value FROM meta WHERE key = 'relay_secret'");
    if (!q.next())
        return StoreResult<QByteArray>::failure(q.ok() ? QStringLiteral("no relay secret") : q.status().error());
    return q.blob(0);
}

StoreResult<std::optional<UserRow>> Store::userWhere(const char *column, const QString &value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, QLatin1String(kUserColumns) + QLatin1String("WHERE %1 = ?1").arg(QLatin1String(column)));
    q.bind(1, value);
    if (q.next())
        return std::optional<UserRow>(readUser(q));
    return q.result(std::optional<UserRow>());
}

StoreResult<std::optional<UserRow>> Store::userByLogin(const QString &loginId)
{
    return userWhere("login_id", loginId);
}

StoreResult<std::optional<UserRow>> Store::userById(const QString &userId)
{
    return userWhere("user_id", userId);
}

StoreResult<QList<UserRow>> Store::users()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, QLatin1String(kUserColumns) + QLatin1String("ORDER BY CAST(user_id AS INTEGER), user_id"));
    QList<UserRow> rows;
    while (q.next())
        rows.append(readUser(q));
    return q.result(rows);
}

StoreResult<QString> Store::nextId(const char *table, const char *column, qint64 first)
{
    // Ids are digit strings; compare them as numbers so "10010" follows "10009".
    Stmt q(m_db,
           QStringLiteral("SELECT MAX(CAST(%1 AS INTEGER)) FROM %2").arg(QLatin1String(column), QLatin1String(table)));
    const qint64 highest = q.next() ? q.int64(0) : 0;
    return q.result(QString::number(qMax(first, highest + 1)));
}

StoreResult<QString> Store::addUser(const UserRow &user)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const StoreResult<QString> id = user.userId.isEmpty() ? nextId("users", "user_id", 10001) : user.userId;
    if (!id.ok())
        return id;
    Stmt q(m_db, "INSERT INTO users(user_id, login_id, nickname, role, password_hash) VALUES (?1, ?2, ?3, ?4, ?5)");
    q.bind(1, *id).bind(2, user.loginId).bind(3, user.nickname).bind(4, user.role).bind(5, user.passwordHash);
    q.exec();
    return q.result(*id);
}

StoreResult<bool> Store::setPasswordHash(const QString &loginId, const QString &hash)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool changed = false;
    const StoreStatus status = inTransaction([&]() -> StoreStatus {
        Stmt update(m_db, "UPDATE users SET password_hash = ?2 WHERE login_id = ?1");
        if (!update.bind(1, loginId).bind(2, hash).run().ok())
            return update.status();
        changed = sqlite3_changes(m_db) == 1;
        // Whoever signed in with the old password is signed out, here and in the relay.
        Stmt end(m_db, "DELETE FROM sessions WHERE user_id IN (SELECT user_id FROM users WHERE login_id = ?1)");
        return end.bind(1, loginId).run();
    });
    return status.ok() ? StoreResult<bool>(changed) : StoreResult<bool>::failure(status);
}

StoreResult<QString> Store::newSession(const QString &userId)
{
    QByteArray raw(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    const QString ak = QString::fromLatin1(raw.toHex());
    const qint64 now = nowMs();
    const StoreStatus status = inTransaction([&]() -> StoreStatus {
        Stmt supersede(m_db, "UPDATE sessions SET active = 0 WHERE user_id = ?1 AND active = 1");
        if (!supersede.bind(1, userId).run().ok())
            return supersede.status();
        // Superseded tokens are kept a week so their owner still learns why they were signed out;
        // expired ones go after the same week.
        Stmt prune(m_db, "DELETE FROM sessions WHERE MAX(created_at, last_used) < ?1");
        if (!prune.bind(1, now - 7 * 24 * 3600 * 1000LL).run().ok())
            return prune.status();
        Stmt insert(m_db, "INSERT INTO sessions(ak_hash, user_id, created_at, active, last_used) "
                          "VALUES (?1, ?2, ?3, 1, ?3)");
        return insert.bind(1, akHash(ak)).bind(2, userId).bind(3, now).run();
    });
    return status.ok() ? StoreResult<QString>(ak) : StoreResult<QString>::failure(status);
}

StoreResult<SessionRow> Store::session(const QString &ak)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QString hash = akHash(ak);
    Stmt q(m_db, "SELECT user_id, active, MAX(created_at, last_used) FROM sessions WHERE ak_hash = ?1");
    q.bind(1, hash);
    SessionRow row;
    if (!q.next())
        return q.result(row);
    row.userId = q.text(0);
    row.tag = hash.left(16);
    const qint64 now = nowMs();
    const qint64 lastUsed = q.int64(2);
    if (!q.int64(1)) {
        row.state = SessionState::Superseded;
    } else if (now - lastUsed > Store::kSessionIdleMs) {
        row.state = SessionState::Expired;
    } else {
        row.state = SessionState::Active;
        // Once a minute is enough for a limit counted in hours, and spares a write per call.
        if (now - lastUsed > 60 * 1000) {
            Stmt touch(m_db, "UPDATE sessions SET last_used = ?2 WHERE ak_hash = ?1");
            if (!touch.bind(1, hash).bind(2, now).run().ok())
                return StoreResult<SessionRow>::failure(touch.status());
        }
    }
    return row;
}

StoreResult<QString> Store::activeSessionTag(const QString &userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT ak_hash FROM sessions WHERE user_id = ?1 AND active = 1 AND MAX(created_at, last_used) >= ?2");
    q.bind(1, userId).bind(2, nowMs() - kSessionIdleMs);
    if (q.next())
        return q.text(0).left(16);
    return q.result(QString());
}

StoreResult<QList<ClassRow>> Store::classesOf(const UserRow &user)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QString sql = user.isTeacher()
                            ? "SELECT c.class_id, c.name, c.teacher_id, IFNULL(t.nickname, '') FROM classes c "
                              "LEFT JOIN users t ON t.user_id = c.teacher_id WHERE c.teacher_id = ?1 "
                              "ORDER BY CAST(c.class_id AS INTEGER), c.class_id"
                            : "SELECT c.class_id, c.name, c.teacher_id, IFNULL(t.nickname, '') FROM classes c "
                              "JOIN class_members m ON m.class_id = c.class_id "
                              "LEFT JOIN users t ON t.user_id = c.teacher_id WHERE m.user_id = ?1 "
                              "ORDER BY CAST(c.class_id AS INTEGER), c.class_id";
    Stmt q(m_db, sql);
    q.bind(1, user.userId);
    QList<ClassRow> rows;
    while (q.next())
        rows.append(ClassRow{q.text(0), q.text(1), q.text(2), q.text(3)});
    return q.result(rows);
}

StoreResult<QString> Store::addClass(const ClassRow &row)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const StoreResult<QString> id = row.classId.isEmpty() ? nextId("classes", "class_id", 3001) : row.classId;
    if (!id.ok())
        return id;
    Stmt q(m_db, "INSERT INTO classes(class_id, name, teacher_id) VALUES (?1, ?2, ?3)");
    q.bind(1, *id).bind(2, row.name).bind(3, row.teacherId);
    q.exec();
    return q.result(*id);
}

StoreStatus Store::enrol(const QString &classId, const QString &userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "INSERT OR IGNORE INTO class_members(class_id, user_id) VALUES (?1, ?2)");
    return q.bind(1, classId).bind(2, userId).run();
}

StoreStatus Store::fillLives(QList<LiveRow> &lives)
{
    Stmt classes(m_db, "SELECT class_id FROM live_classes WHERE live_id = ?1 ORDER BY position");
    for (LiveRow &live : lives) {
        classes.reset();
        classes.bind(1, live.liveId);
        while (classes.next())
            live.classIds.append(classes.text(0));
    }
    return classes.status();
}

StoreResult<std::optional<LiveRow>> Store::liveWhere(const char *condition, const QString &value)
{
    using Result = StoreResult<std::optional<LiveRow>>;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, QLatin1String(kLiveColumns) + QLatin1String(condition));
    q.bind(1, value);
    if (!q.next())
        return q.result(std::optional<LiveRow>());
    QList<LiveRow> lives{readLive(q)};
    const StoreStatus filled = fillLives(lives);
    return filled.ok() ? Result(lives.first()) : Result::failure(filled);
}

StoreResult<std::optional<LiveRow>> Store::liveById(const QString &liveId)
{
    return liveWhere("WHERE l.live_id = ?1", liveId);
}

StoreResult<std::optional<LiveRow>> Store::liveByRoom(qint64 avRoomId)
{
    return liveWhere("WHERE l.av_room_id = CAST(?1 AS INTEGER)", QString::number(avRoomId));
}

StoreResult<PageOf<LiveRow>> Store::livesOf(const UserRow &user, const std::optional<QString> &classId, Page page)
{
    using Result = StoreResult<PageOf<LiveRow>>;
    const char *filter = user.isTeacher()
                             ? "WHERE (?2 IS NULL AND l.host_id = ?1) OR (?2 IS NOT NULL AND l.live_id IN ("
                               "SELECT lc.live_id FROM live_classes lc JOIN classes c ON c.class_id = lc.class_id "
                               "WHERE c.teacher_id = ?1 AND lc.class_id = ?2)) "
                             : "WHERE l.live_id IN (SELECT lc.live_id FROM live_classes lc "
                               "JOIN class_members m ON m.class_id = lc.class_id WHERE m.user_id = ?1 AND (?2 IS NULL "
                               "OR lc.class_id = ?2)) ";
    // On air first, then the next to begin, then the most recently ended.
    const QString order =
        QStringLiteral("ORDER BY CASE l.state WHEN 'i' THEN 0 WHEN 'e' THEN 2 ELSE 1 END, "
                       "CASE WHEN l.state IN ('v', 's') THEN l.start_time ELSE -l.start_time END, l.av_room_id ");

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PageOf<LiveRow> result;
    Stmt count(m_db, QLatin1String("SELECT COUNT(*) FROM lives l ") + QLatin1String(filter));
    count.bind(1, user.userId).bind(2, classId.value_or(QString()));
    result.total = count.next() ? int(count.int64(0)) : 0;
    if (!count.ok())
        return Result::failure(count.status());

    Stmt q(m_db, QLatin1String(kLiveColumns) + QLatin1String(filter) + order + QLatin1String("LIMIT ?3 OFFSET ?4"));
    q.bind(1, user.userId)
        .bind(2, classId.value_or(QString()))
        .bind(3, qint64(page.limit))
        .bind(4, qint64(page.offset));
    while (q.next())
        result.rows.append(readLive(q));
    if (!q.ok())
        return Result::failure(q.status());
    const StoreStatus filled = fillLives(result.rows);
    return filled.ok() ? Result(result) : Result::failure(filled);
}

StoreResult<bool> Store::mayEnter(const QString &userId, const LiveRow &live)
{
    if (userId == live.hostId)
        return true;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT 1 FROM users u JOIN class_members m ON m.user_id = u.user_id "
                 "JOIN live_classes lc ON lc.class_id = m.class_id "
                 "WHERE u.user_id = ?1 AND u.role = 's' AND lc.live_id = ?2 LIMIT 1");
    q.bind(1, userId).bind(2, live.liveId);
    const bool member = q.next();
    return q.result(member);
}

StoreResult<QString> Store::addLive(const LiveRow &row)
{
    LiveRow live = row;
    const StoreStatus status = inTransaction([&]() -> StoreStatus {
        const StoreResult<QString> liveId = live.liveId.isEmpty() ? nextId("lives", "live_id", 7001) : live.liveId;
        const StoreResult<QString> room =
            live.avRoomId == 0 ? nextId("lives", "av_room_id", 200001) : QString::number(live.avRoomId);
        if (!liveId.ok() || !room.ok())
            return StoreStatus::failure(liveId.ok() ? room.error() : liveId.error());
        live.liveId = *liveId;
        live.avRoomId = room->toLongLong();
        Stmt q(m_db, "INSERT INTO lives(live_id, av_room_id, title, host_id, state, start_time, end_time) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        q.bind(1, live.liveId).bind(2, live.avRoomId).bind(3, live.title).bind(4, live.hostId).bind(5, live.state);
        if (!q.bind(6, live.startTime).bind(7, live.endTime).run().ok())
            return q.status();
        for (int i = 0; i < live.classIds.size(); ++i) {
            Stmt link(m_db, "INSERT INTO live_classes(live_id, class_id, position) VALUES (?1, ?2, ?3)");
            if (!link.bind(1, live.liveId).bind(2, live.classIds.at(i)).bind(3, qint64(i)).run().ok())
                return link.status();
        }
        return Done();
    });
    return status.ok() ? StoreResult<QString>(live.liveId) : StoreResult<QString>::failure(status);
}

StoreStatus Store::updateLive(const LiveRow &row)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "UPDATE lives SET title = ?2, state = ?3, start_time = ?4, end_time = ?5 WHERE live_id = ?1");
    q.bind(1, row.liveId).bind(2, row.title).bind(3, row.state).bind(4, row.startTime).bind(5, row.endTime);
    return q.run();
}

StoreStatus Store::enterRoom(const QString &liveId, const QString &userId, const QString &role)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Entering again keeps the first entry time, so the list order does not jump.
    Stmt q(m_db, "INSERT INTO live_members(live_id, user_id, role, joined_at) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT(live_id, user_id) DO UPDATE SET role = excluded.role");
    return q.bind(1, liveId).bind(2, userId).bind(3, role).bind(4, nowMs()).run();
}

StoreStatus Store::quitRoom(const QString &liveId, const QString &userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "DELETE FROM live_members WHERE live_id = ?1 AND user_id = ?2");
    return q.bind(1, liveId).bind(2, userId).run();
}

StoreStatus Store::clearRoom(const QString &liveId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Stmt(m_db, "DELETE FROM live_members WHERE live_id = ?1").bind(1, liveId).run();
}

StoreResult<PageOf<MemberRow>> Store::members(const QString &liveId, Page page)
{
    using Result = StoreResult<PageOf<MemberRow>>;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PageOf<MemberRow> result;
    Stmt count(m_db, "SELECT COUNT(*) FROM live_members WHERE live_id = ?1");
    count.bind(1, liveId);
    result.total = count.next() ? int(count.int64(0)) : 0;
    if (!count.ok())
        return Result::failure(count.status());

    Stmt q(m_db, "SELECT m.user_id, IFNULL(u.nickname, ''), m.role FROM live_members m "
                 "LEFT JOIN users u ON u.user_id = m.user_id WHERE m.live_id = ?1 "
                 "ORDER BY CASE m.role WHEN 't' THEN 0 ELSE 1 END, m.rowid LIMIT ?2 OFFSET ?3");
    q.bind(1, liveId).bind(2, qint64(page.limit)).bind(3, qint64(page.offset));
    while (q.next()) // rowid order is entry order, even for entries within one millisecond
        result.rows.append(MemberRow{q.text(0), q.text(1), q.text(2)});
    return q.result(result);
}
