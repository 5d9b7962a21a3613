/*
 * Keeps all server data in one SQLite file: accounts, classes and their members, lives and the
 * classes they belong to, who is currently in a live's room, sign-in sessions, and the relay
 * secret. Each method that touches the connection takes the recursive mutex first. The exceptions
 * are nextId, fillLives and migrate, which are called here only while it is held. Queries go
 * through the Stmt wrapper and multi-step writes through Transaction. open() must succeed before
 * anything else, since it creates the connection and the tables.
 */
#include "Store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QtDebug>

#include <sqlite3.h>

namespace
{

// One prepared statement; binds and reads Qt types, finalises itself.
class Stmt
{
public:
    // A failed prepare leaves m_stmt null and ok() false; next() then returns false at once, so
    // the statement reads as having no rows. sqlite3_finalize accepts null, so the destructor
    // needs no check.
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
        // A null QString binds SQL NULL and an empty non-null one binds ''. livesOf relies on
        // this: a missing classId becomes NULL, so "?2 IS NULL" holds.
        if (value.isNull()) {
            sqlite3_bind_null(m_stmt, i);
        } else {
            const QByteArray utf8 = value.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is
            // destroyed when bind returns.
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
        // Lets one prepared statement run again with new bindings, as fillLives does for each
        // live.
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
        // SQLITE_DONE ends the rows normally. Any other code marks the statement failed and also
        // ends the loop, so a reader sees fewer rows unless it checks ok().
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    // Steps to the end, for writes; false if the prepare or any step failed.
    bool exec()
    {
        while (next()) {
        }
        return m_ok;
    }

    QString text(int col) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        // The byte count is read after column_text, so it is the UTF-8 length; SQL NULL yields a
        // null QString.
        return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, col)) : QString();
    }
    qint64 int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    QByteArray blob(int col) const
    {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, col));
        // A NULL or empty blob yields an empty QByteArray.
        return QByteArray(data, sqlite3_column_bytes(m_stmt, col));
    }
    bool ok() const { return m_ok; }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    void fail()
    {
        m_ok = false;
        qWarning().noquote() << "sqlite:" << sqlite3_errmsg(m_db);
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = true;
};

// Runs one or more statements separated by ';'. On failure SQLite's message is copied into *error
// when error is not null, then freed.
bool execAll(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message);
    sqlite3_free(message);
    return false;
}

// Commits when committed() was called, rolls back otherwise.
class Transaction
{
public:
    // BEGIN IMMEDIATE takes the write lock at the start, so a competing writer waits there, within
    // the busy timeout, rather than partway through.
    explicit Transaction(sqlite3 *db) : m_db(db) { execAll(db, "BEGIN IMMEDIATE", nullptr); }
    // Any return before commit() rolls back everything since BEGIN, as addLive and newSession do
    // when an insert fails.
    ~Transaction() { execAll(m_db, m_done ? "COMMIT" : "ROLLBACK", nullptr); }
    void commit() { m_done = true; }

private:
    sqlite3 *m_db;
    bool m_done = false;
};

// Every statement is IF NOT EXISTS, so running the whole schema on each open leaves existing data
// alone. Ids are TEXT, yet queries here order them numerically through CAST.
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
  active INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, active);
CREATE INDEX IF NOT EXISTS class_members_by_user ON class_members(user_id);
CREATE INDEX IF NOT EXISTS live_classes_by_class ON live_classes(class_id);
)";

// Tokens are kept only as hashes, so a copied database file signs nobody in.
QString akHash(const QString &ak)
{
    // Lower-case hex SHA-256 of the UTF-8 token, 64 characters; the same token always gives the
    // same key, which lets session() find it.
    return QString::fromLatin1(QCryptographicHash::hash(ak.toUtf8(), QCryptographicHash::Sha256).toHex());
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Column list that readLive expects. The LEFT JOIN keeps lives whose host row is missing, with an
// empty host name. Callers append a WHERE clause that uses ?1.
const char *const kLiveColumns = "SELECT l.live_id, l.av_room_id, l.title, l.host_id, IFNULL(h.nickname, ''), l.state, "
                                 "l.start_time, l.end_time FROM lives l LEFT JOIN users h ON h.user_id = l.host_id ";

LiveRow readLive(const Stmt &q)
{
    // classIds is left empty here; fillLives adds it.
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

UserRow readUser(const Stmt &q)
{
    // Relies on every user query here selecting user_id, login_id, nickname, role, password_hash
    // in that order.
    return UserRow{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4)};
}

} // namespace

Store::~Store()
{
    close();
}

bool Store::open(const QString &path, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Any earlier connection is closed first. After a failure the handle is closed again, because
    // sqlite3_open_v2 can hand one back even when it fails, and m_db ends up null.
    close();
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        close();
        return false;
    }
    // Operator commands may write while the server runs; wait for their lock instead of failing.
    sqlite3_busy_timeout(m_db, 5000);
    // WAL lets readers work beside one writer, such as an operator command. foreign_keys is a
    // per-connection setting, so it is set on every open.
    if (!execAll(m_db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;", error) ||
        !migrate(error)) {
        close();
        return false;
    }
    return true;
}

void Store::close()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

bool Store::migrate(QString *error)
{
    return execAll(m_db, kSchema, error);
}

bool Store::hasUsers()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // True when at least one account exists; a failed query also reads as false.
    Stmt q(m_db, "SELECT 1 FROM users LIMIT 1");
    return q.next();
}

QByteArray Store::relaySecret()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A fresh 32-byte value, filled as eight 32-bit words, is offered on every call. Only the
    // first one stored survives, so every call returns the same secret, and an empty array only
    // when the read fails.
    QByteArray fresh(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(fresh.data()), fresh.size() / 4);
    // INSERT OR IGNORE keeps the first secret even if two server processes start at once.
    Stmt(m_db, "INSERT OR IGNORE INTO meta(key, value) VALUES ('relay_secret', ?1)").bindBlob(1, fresh).exec();
    Stmt q(m_db, "SELECT value FROM meta WHERE key = 'relay_secret'");
    return q.next() ? q.blob(0) : QByteArray();
}

std::optional<UserRow> Store::userByLogin(const QString &loginId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT user_id, login_id, nickname, role, password_hash FROM users WHERE login_id = ?1");
    q.bind(1, loginId);
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

std::optional<UserRow> Store::userById(const QString &userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT user_id, login_id, nickname, role, password_hash FROM users WHERE user_id = ?1");
    q.bind(1, userId);
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

QList<UserRow> Store::users()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Numeric order first, so "10010" follows "9999". Ids that are not numbers cast to 0 and then
    // sort by their text.
    Stmt q(m_db, "SELECT user_id, login_id, nickname, role, password_hash FROM users "
                 "ORDER BY CAST(user_id AS INTEGER), user_id");
    QList<UserRow> rows;
    while (q.next())
        rows.append(readUser(q));
    return rows;
}

QString Store::nextId(const char *table, const char *column, qint64 first)
{
    // Ids are digit strings; compare them as numbers so "10010" follows "10009".
    Stmt q(m_db,
           QStringLiteral("SELECT MAX(CAST(%1 AS INTEGER)) FROM %2").arg(QLatin1String(column), QLatin1String(table)));
    // An empty table gives MAX of NULL, read as 0, so the result is first. For example ids
    // 10001..10009 give "10010", and a highest id below first still gives first. table and column
    // are pasted into the SQL; only fixed names are passed here.
    const qint64 highest = q.next() ? q.int64(0) : 0;
    return QString::number(qMax(first, highest + 1));
}

QString Store::addUser(const UserRow &user, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An empty userId takes the next number from 10001. A duplicate user_id or login_id fails the
    // insert, fills *error and returns an empty string, so error must not be null.
    const QString id = user.userId.isEmpty() ? nextId("users", "user_id", 10001) : user.userId;
    Stmt q(m_db, "INSERT INTO users(user_id, login_id, nickname, role, password_hash) VALUES (?1, ?2, ?3, ?4, ?5)");
    q.bind(1, id).bind(2, user.loginId).bind(3, user.nickname).bind(4, user.role).bind(5, user.passwordHash);
    if (!q.exec()) {
        *error = q.error();
        return QString();
    }
    return id;
}

bool Store::setPasswordHash(const QString &loginId, const QString &hash)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "UPDATE users SET password_hash = ?2 WHERE login_id = ?1");
    q.bind(1, loginId).bind(2, hash);
    // True only when exactly one row changed, so an unknown login returns false.
    return q.exec() && sqlite3_changes(m_db) == 1;
}

QString Store::newSession(const QString &userId)
{
    // The token is 24 random bytes, 48 hex characters, returned to the caller once; only its hash
    // is stored.
    QByteArray raw(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    const QString ak = QString::fromLatin1(raw.toHex());

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Deactivating the user's older sessions, purging old inactive ones and inserting the new one
    // share one transaction, so a failed insert leaves the previous session active and returns an
    // empty string.
    Transaction tx(m_db);
    Stmt(m_db, "UPDATE sessions SET active = 0 WHERE user_id = ?1 AND active = 1").bind(1, userId).exec();
    // Superseded tokens are kept a week so their owner still learns why they were signed out.
    Stmt(m_db, "DELETE FROM sessions WHERE active = 0 AND created_at < ?1")
        .bind(1, nowMs() - 7 * 24 * 3600 * 1000LL)
        .exec();
    Stmt insert(m_db, "INSERT INTO sessions(ak_hash, user_id, created_at, active) VALUES (?1, ?2, ?3, 1)");
    insert.bind(1, akHash(ak)).bind(2, userId).bind(3, nowMs());
    if (!insert.exec())
        return QString();
    tx.commit();
    return ak;
}

Store::Session Store::session(const QString &ak, QString *userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT user_id, active FROM sessions WHERE ak_hash = ?1");
    q.bind(1, akHash(ak));
    // Unknown covers tokens never issued and superseded ones already purged; *userId is set only
    // when a row is found.
    if (!q.next())
        return Session::Unknown;
    *userId = q.text(0);
    return q.int64(1) ? Session::Active : Session::Superseded;
}

QList<ClassRow> Store::classesOf(const UserRow &user)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A teacher gets the classes they teach, anyone else the classes they are enrolled in. Both
    // lists are ordered by numeric id and carry the teacher's nickname, or '' if that user is
    // missing.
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
    return rows;
}

QString Store::addClass(const ClassRow &row, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Same id scheme as addUser, starting at 3001. teacherId must name an existing user, or the
    // foreign key rejects the insert.
    const QString id = row.classId.isEmpty() ? nextId("classes", "class_id", 3001) : row.classId;
    Stmt q(m_db, "INSERT INTO classes(class_id, name, teacher_id) VALUES (?1, ?2, ?3)");
    q.bind(1, id).bind(2, row.name).bind(3, row.teacherId);
    if (!q.exec()) {
        *error = q.error();
        return QString();
    }
    return id;
}

bool Store::enrol(const QString &classId, const QString &userId, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // OR IGNORE skips a pair that already exists, so enrolling a student twice still succeeds.
    Stmt q(m_db, "INSERT OR IGNORE INTO class_members(class_id, user_id) VALUES (?1, ?2)");
    q.bind(1, classId).bind(2, userId);
    if (!q.exec()) {
        *error = q.error();
        return false;
    }
    return true;
}

QList<LiveRow> Store::fillLives(QList<LiveRow> lives)
{
    // Caller holds the lock. Each live gets its class ids in stored position order, from one
    // statement that is reset for each live.
    Stmt classes(m_db, "SELECT class_id FROM live_classes WHERE live_id = ?1 ORDER BY position");
    for (LiveRow &live : lives) {
        classes.reset();
        classes.bind(1, live.liveId);
        while (classes.next())
            live.classIds.append(classes.text(0));
    }
    return lives;
}

std::optional<LiveRow> Store::liveWhere(const char *condition, const QString &value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // condition must use only ?1, which is bound as text.
    Stmt q(m_db, QLatin1String(kLiveColumns) + QLatin1String(condition));
    q.bind(1, value);
    if (!q.next())
        return std::nullopt;
    return fillLives({readLive(q)}).first();
}

std::optional<LiveRow> Store::liveById(const QString &liveId)
{
    return liveWhere("WHERE l.live_id = ?1", liveId);
}

std::optional<LiveRow> Store::liveByRoom(qint64 avRoomId)
{
    // The room id travels as text and is cast back in SQL, so liveWhere needs only one string
    // parameter; room 200001 is bound as "200001".
    return liveWhere("WHERE l.av_room_id = CAST(?1 AS INTEGER)", QString::number(avRoomId));
}

QList<LiveRow> Store::livesOf(const UserRow &user, const std::optional<QString> &classId, Page page, int *total)
{
    // A teacher with no classId gets the lives they host; with a classId, the lives linked to that
    // class, but only if they teach it. Anyone else gets the lives of their classes, optionally
    // narrowed to classId.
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
    Stmt count(m_db, QLatin1String("SELECT COUNT(*) FROM lives l ") + QLatin1String(filter));
    // *total counts every match, while the page query below returns at most page.limit of them.
    count.bind(1, user.userId).bind(2, classId.value_or(QString()));
    *total = count.next() ? int(count.int64(0)) : 0;

    // Within a state group, 'v' and 's' sort by start time ascending and 'i' and 'e' descending
    // through the negated time. av_room_id is unique and breaks ties, so pages do not overlap.
    Stmt q(m_db, QLatin1String(kLiveColumns) + QLatin1String(filter) + order + QLatin1String("LIMIT ?3 OFFSET ?4"));
    q.bind(1, user.userId)
        .bind(2, classId.value_or(QString()))
        .bind(3, qint64(page.limit))
        .bind(4, qint64(page.offset));
    QList<LiveRow> lives;
    while (q.next())
        lives.append(readLive(q));
    return fillLives(lives);
}

bool Store::mayEnter(const QString &userId, const LiveRow &live)
{
    // The host may always enter, and this check needs no query or lock. Anyone else must have role
    // 's' and belong to one of the live's classes.
    if (userId == live.hostId)
        return true;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT 1 FROM users u JOIN class_members m ON m.user_id = u.user_id "
                 "JOIN live_classes lc ON lc.class_id = m.class_id "
                 "WHERE u.user_id = ?1 AND u.role = 's' AND lc.live_id = ?2 LIMIT 1");
    q.bind(1, userId).bind(2, live.liveId);
    return q.next();
}

QString Store::addLive(const LiveRow &row, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Writes the live and its class links in one transaction; a failing link rolls back the live
    // as well and returns an empty id.
    Transaction tx(m_db);
    LiveRow live = row;
    if (live.liveId.isEmpty())
        live.liveId = nextId("lives", "live_id", 7001);
    // A zero room id takes the next number from 200001, and an empty live id the next from 7001.
    if (live.avRoomId == 0)
        live.avRoomId = nextId("lives", "av_room_id", 200001).toLongLong();
    Stmt q(m_db, "INSERT INTO lives(live_id, av_room_id, title, host_id, state, start_time, end_time) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    q.bind(1, live.liveId).bind(2, live.avRoomId).bind(3, live.title).bind(4, live.hostId).bind(5, live.state);
    q.bind(6, live.startTime).bind(7, live.endTime);
    if (!q.exec()) {
        *error = q.error();
        return QString();
    }
    for (int i = 0; i < live.classIds.size(); ++i) {
        Stmt link(m_db, "INSERT INTO live_classes(live_id, class_id, position) VALUES (?1, ?2, ?3)");
        // The index is stored as position, so fillLives returns classIds in the order given here.
        link.bind(1, live.liveId).bind(2, live.classIds.at(i)).bind(3, qint64(i));
        if (!link.exec()) {
            *error = link.error();
            return QString();
        }
    }
    tx.commit();
    return live.liveId;
}

bool Store::updateLive(const LiveRow &row)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The host and the room id are never changed. An unknown liveId changes no row yet still
    // returns true.
    Stmt q(m_db, "UPDATE lives SET title = ?2, state = ?3, start_time = ?4, end_time = ?5 WHERE live_id = ?1");
    q.bind(1, row.liveId).bind(2, row.title).bind(3, row.state).bind(4, row.startTime).bind(5, row.endTime);
    return q.exec();
}

void Store::enterRoom(const QString &liveId, const QString &userId, const QString &role)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Entering again keeps the first entry time, so the list order does not jump.
    Stmt q(m_db, "INSERT INTO live_members(live_id, user_id, role, joined_at) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT(live_id, user_id) DO UPDATE SET role = excluded.role");
    // The time is written only when the row is new; on a conflict only the role is updated.
    q.bind(1, liveId).bind(2, userId).bind(3, role).bind(4, nowMs());
    q.exec();
}

void Store::quitRoom(const QString &liveId, const QString &userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Removing someone who is not in the room changes nothing and is not an error.
    Stmt(m_db, "DELETE FROM live_members WHERE live_id = ?1 AND user_id = ?2").bind(1, liveId).bind(2, userId).exec();
}

void Store::clearRoom(const QString &liveId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Empties the whole member list of one live.
    Stmt(m_db, "DELETE FROM live_members WHERE live_id = ?1").bind(1, liveId).exec();
}

QList<MemberRow> Store::members(const QString &liveId, Page page, int *total)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Stmt count(m_db, "SELECT COUNT(*) FROM live_members WHERE live_id = ?1");
    count.bind(1, liveId);
    *total = count.next() ? int(count.int64(0)) : 0;

    Stmt q(m_db, "SELECT m.user_id, IFNULL(u.nickname, ''), m.role FROM live_members m "
                 "LEFT JOIN users u ON u.user_id = m.user_id WHERE m.live_id = ?1 "
                 "ORDER BY CASE m.role WHEN 't' THEN 0 ELSE 1 END, m.rowid LIMIT ?2 OFFSET ?3");
    q.bind(1, liveId).bind(2, qint64(page.limit)).bind(3, qint64(page.offset));
    QList<MemberRow> rows;
    while (q.next()) // rowid order is entry order, even for entries within one millisecond
        rows.append(MemberRow{q.text(0), q.text(1), q.text(2)});
    return rows;
}
