/*
 * Builds the demo school inside one store transaction by inserting users, then classes, then
 * enrolments, then lives, and returns the first failing status at once. The order matters because
 * enrolments name the classes and students added before them, and every class row and live refers
 * to user 10001. All users share one hash of kPassword, which is computed once. Live times are
 * placed relative to nowMs, so 7001 is ten minutes into its slot while the other lives lie hours
 * or days before or after it.
 */
#include "DemoData.h"

#include "Passwords.h"
#include "Store.h"

namespace demo
{

namespace
{

// Times are milliseconds, like nowMs; kDay comes to 86,400,000.
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// One live as written here; fill turns it into a LiveRow whose start and end are derived from
// nowMs.
struct DemoLive {
    const char *liveId;
    qint64 avRoomId;
    const char *title;
    const char *state;
    qint64 startOffset; // from now
    // Length in milliseconds; endTime is startTime plus this.
    qint64 duration;
    QStringList classIds;
};

StoreStatus fill(Store &store, qint64 nowMs)
{
    // Hashed once and used for all four rows, so every demo user carries the same hash of
    // kPassword.
    const QString hash = passwords::hashBase64(QLatin1String(kPassword));
    const UserRow users[] = {
        {"10001", "teacher1", QStringLiteral("王老师"), "t", hash},
        {"10002", "student1", QStringLiteral("李明"), "s", hash},
        {"10003", "student2", QStringLiteral("张晓华"), "s", hash},
        {"10004", "student3", QStringLiteral("赵雪"), "s", hash},
    };
    for (const UserRow &user : users) {
        // The first failing insert ends fill, and its status is passed on as the result of the
        // whole load.
        if (const auto added = store.addUser(user); !added.ok())
            return StoreStatus::failure(added);
    }

    const ClassRow classes[] = {
        {"3001", QStringLiteral("高一(1)班 数学"), "10001", {}},
        {"3002", QStringLiteral("高一(2)班 物理"), "10001", {}},
        {"3003", QStringLiteral("初三 英语提高班"), "10001", {}},
    };
    for (const ClassRow &row : classes) {
        if (const auto added = store.addClass(row); !added.ok())
            return StoreStatus::failure(added);
    }

    // student3 stays out of 3001, the class of the live on air.
    const QPair<const char *, const char *> enrolments[] = {
        {"3001", "10002"}, {"3002", "10002"}, {"3001", "10003"},
        {"3003", "10003"}, {"3002", "10004"}, {"3003", "10004"},
    };
    for (const auto &pair : enrolments) {
        // enrol's status is returned as it stands, rather than through StoreStatus::failure like
        // the other inserts.
        if (const auto enrolled = store.enrol(QLatin1String(pair.first), QLatin1String(pair.second)); !enrolled.ok())
            return enrolled;
    }

    // 7001 started ten minutes ago and runs 90 minutes, 7003 is two hours ahead, 7002 a day ahead,
    // and 7004 and 7005 lie in the past; 7005 belongs to two classes.
    const DemoLive lives[] = {
        {kOnAirLiveId, kOnAirAvRoomId, "函数与导数 第三讲", "i", -10 * kMinute, 90 * kMinute, {"3001"}},
        {"7002", 200002, "力学综合复习", "v", kDay, 90 * kMinute, {"3002"}},
        {"7003", 200003, "阅读理解专项训练", "s", 2 * kHour, 60 * kMinute, {"3003"}},
        {"7004", 200004, "集合与常用逻辑用语 第一讲", "e", -kDay, 90 * kMinute, {"3001"}},
        {"7005", 200005, "期中试卷讲评", "e", -2 * kDay, 120 * kMinute, {"3001", "3002"}},
    };
    for (const DemoLive &demo : lives) {
        LiveRow live;
        live.liveId = QLatin1String(demo.liveId);
        live.avRoomId = demo.avRoomId;
        live.title = QString::fromUtf8(demo.title);
        // Every live is hosted by 10001, the first user row.
        live.hostId = QStringLiteral("10001");
        live.state = QLatin1String(demo.state);
        // Whole minutes read better in the lobby's time label.
        live.startTime = (nowMs + demo.startOffset) / kMinute * kMinute;
        live.endTime = live.startTime + demo.duration;
        live.classIds = demo.classIds;
        if (const auto added = store.addLive(live); !added.ok())
            return StoreStatus::failure(added);
    }
    return Done();
}

} // namespace

StoreStatus load(Store &store, qint64 nowMs)
{
    // load's result is whatever inTransaction makes of fill's status.
    return store.inTransaction([&] { return fill(store, nowMs); });
}

} // namespace demo
