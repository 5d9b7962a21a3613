// The lobby's rows: the live card (state, time span, texts, debounce) and the class entry.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

#include "LiveListItem.h"
#include "LiveListStateItem.h"

namespace
{

// Parses the text as local time into milliseconds since the epoch, the unit the live's startTime
// and endTime carry as decimal strings.
qint64 LocalMs(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm")).toMSecsSinceEpoch();
}

// Looks a child up by object name, searching recursively, which is the findChild default.
template <typename T> T *Child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

class TestLiveItems : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The time label is local time; pin the zone so the cases mean the same everywhere.
        qputenv("TZ", "Asia/Shanghai");
        // tzset makes the C library reread TZ; without it, local-time conversions keep the zone
        // the process started with.
        tzset();
    }

    void timeText_data()
    {
        QTest::addColumn<QVariantMap>("live");
        QTest::addColumn<QString>("expected");
        QTest::newRow("same day") << QVariantMap{{"startTime", QString::number(LocalMs("2024-05-01 19:00"))},
                                                 {"endTime", QString::number(LocalMs("2024-05-01 20:30"))}}
                                  << QStringLiteral("直播时间：2024年05月01日 19:00~20:30");
        // The two times fall on different days, so the end repeats its full date instead of only
        // hh:mm.
        QTest::newRow("across midnight") << QVariantMap{{"startTime", QString::number(LocalMs("2024-05-01 23:00"))},
                                                        {"endTime", QString::number(LocalMs("2024-05-02 01:00"))}}
                                         << QStringLiteral("直播时间：2024年05月01日 23:00~2024年05月02日 01:00");
        // With no times, both read as epoch 0, which in UTC+8 is 1970-01-01 08:00. Because both
        // fall on the same day, only the end's time is added.
        QTest::newRow("missing times are the epoch")
            << QVariantMap{} << QStringLiteral("直播时间：1970年01月01日 08:00~08:00");
    }

    void timeText()
    {
        QFETCH(QVariantMap, live);
        QFETCH(QString, expected);
        LiveListItem item;
        item.SetData(live);
        QCOMPARE(Child<QLabel>(&item, "timeLabel")->text(), expected);
    }

    void state_data()
    {
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        // Expected codes: 0 is not started, 1 is on air, 2 is ended. Only lowercase "v" and "s"
        // count as not started and lowercase "i" as on air. Uppercase letters, "e" and a missing
        // state all fall to ended.
        QTest::newRow("v") << QVariant("v") << 0 << "尚未开始"
                           << "#B3B3B3";
        QTest::newRow("s") << QVariant("s") << 0 << "尚未开始"
                           << "#B3B3B3";
        QTest::newRow("i") << QVariant("i") << 1 << "进入直播"
                           << "#0097F7";
        QTest::newRow("capital V is ended") << QVariant("V") << 2 << "已结束"
                                            << "#27B459";
        QTest::newRow("capital I is ended") << QVariant("I") << 2 << "已结束"
                                            << "#27B459";
        QTest::newRow("e") << QVariant("e") << 2 << "已结束"
                           << "#27B459";
        QTest::newRow("missing") << QVariant() << 2 << "已结束"
                                 << "#27B459";
    }

    void state()
    {
        QFETCH(QVariant, state);
        QFETCH(int, expected);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QVariantMap live;
        // An invalid variant stands for an absent key, not a stored null, so the missing case
        // really lacks "state".
        if (state.isValid())
            live.insert("state", state);
        QCOMPARE(LiveListItem::GetLiveState(live), expected);

        LiveListItem item;
        item.SetData(live);
        auto *button = Child<QPushButton>(&item, "startButton");
        QCOMPARE(button->text(), text);
        QCOMPARE(button->styleSheet(),
                 QStringLiteral("color:white;padding:12px 50px;border:0;border-radius:23px;background:") + colour);
        // The button stays enabled in every state; the lobby, not the card, decides what a press
        // does.
        QVERIFY(button->isEnabled());
    }

    void texts()
    {
        LiveListItem item;
        item.SetData({{"title", "<b>数学</b>"}, {"teachingClassName", "一班,二班"}, {"createUserName", "王老师"}});
        QCOMPARE(Child<QLabel>(&item, "titleLabel")->text(), QStringLiteral("<b>数学</b>"));
        // PlainText keeps the markup in the title visible as literal text instead of rendering it
        // bold.
        QCOMPARE(Child<QLabel>(&item, "titleLabel")->textFormat(), Qt::PlainText);
        QCOMPARE(Child<QLabel>(&item, "classLabel")->text(), QStringLiteral("班课：一班,二班"));
        QCOMPARE(Child<QLabel>(&item, "teacherLabel")->text(), QStringLiteral("讲师：王老师"));
        // The cover is 200x112 even though the live names no cover.
        QCOMPARE(Child<QLabel>(&item, "coverLabel")->pixmap(Qt::ReturnByValue).size(), QSize(200, 112));

        // Refilling the same card with fewer keys must clear the old values: the class label falls
        // back to its bare prefix.
        item.SetData({{"title", "语文"}, {"state", "i"}});
        QCOMPARE(Child<QLabel>(&item, "titleLabel")->text(), QStringLiteral("语文"));
        QCOMPARE(Child<QLabel>(&item, "classLabel")->text(), QStringLiteral("班课："));
        QCOMPARE(Child<QPushButton>(&item, "startButton")->text(), QStringLiteral("进入直播"));
    }

    void pressesWithinASecondEmitOnce()
    {
        LiveListItem item;
        const QVariantMap live{{"liveId", "L1"}, {"state", "i"}};
        item.SetData(live);
        item.show();
        QSignalSpy spy(&item, &LiveListItem::ButtonClicked);
        auto *button = Child<QPushButton>(&item, "startButton");
        QTest::mouseClick(button, Qt::LeftButton);
        // The second click lands inside the one-second debounce, while the button's signals are
        // blocked, so only one emission is seen.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // The signal carries the card's data map exactly as given to SetData.
        QCOMPARE(spy.at(0).at(0).toMap(), live);

        // Waits, up to three seconds, for the debounce to lift; after that a click emits again.
        QTRY_VERIFY_WITH_TIMEOUT(!button->signalsBlocked(), 3000);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
    }

    void stateItemColours()
    {
        LiveListStateItem a;
        LiveListStateItem b;
        a.SetText("全部直播");
        QCOMPARE(Child<QLabel>(&a, "titleLabel")->text(), QStringLiteral("全部直播"));
        // Both items start in the unselected colours, including b, which was never given text.
        for (LiveListStateItem *item : {&a, &b}) {
            QCOMPARE(item->styleSheet(), QStringLiteral("background:#323338"));
            QCOMPARE(Child<QWidget>(item, "lineWidget")->styleSheet(), QStringLiteral("background:#999999"));
            QCOMPARE(Child<QLabel>(item, "titleLabel")->styleSheet(),
                     QStringLiteral("color:#B3B3B3;font-weight:bold;"));
        }
        a.SetSelected(true);
        QCOMPARE(a.styleSheet(), QStringLiteral("background:#335870"));
        QCOMPARE(Child<QWidget>(&a, "lineWidget")->styleSheet(), QStringLiteral("background:#33ABEF"));
        QCOMPARE(Child<QLabel>(&a, "titleLabel")->styleSheet(), QStringLiteral("color:white;font-weight:bold;"));
        // Deselecting restores the unselected background.
        a.SetSelected(false);
        QCOMPARE(a.styleSheet(), QStringLiteral("background:#323338"));
    }
};

QTEST_MAIN(TestLiveItems)
#include "tst_liveitems.moc"
