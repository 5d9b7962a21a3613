#include <QEnterEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "AppHelpers.h"

class AppHelpersTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void showingAPopupClosesThePreviousOne();
    void popupStaysOpenWhilePointerInside();
    void destroyedPopupIsForgotten();
    void blockerDebouncesButton();
    void blockerUnblocksAlreadyBlockedTarget();
    void blockerOutlivingItsTarget();
    void filterPassesEveryEvent_data();
    void filterPassesEveryEvent();

private:
    static void pointerEnters(QWidget *w);
    static void pointerLeaves(QWidget *w);
};

void AppHelpersTest::cleanup()
{
    qDeleteAll(QApplication::topLevelWidgets());
}

void AppHelpersTest::pointerEnters(QWidget *w)
{
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(w, &enter);
}

void AppHelpersTest::pointerLeaves(QWidget *w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

void AppHelpersTest::showingAPopupClosesThePreviousOne()
{
    QWidget owner;
    auto *a = new AutoClosePopup(&owner);
    auto *b = new AutoClosePopup(&owner);
    QVERIFY(a->isWindow());
    QVERIFY(a->windowFlags().testFlag(Qt::FramelessWindowHint));

    a->show();
    QCOMPARE(AutoClosePopup::current(), a);
    a->show(); // already the current one: stays open
    QVERIFY(a->isVisible());

    b->show();
    QVERIFY(!a->isVisible());
    QVERIFY(b->isVisible());
    QCOMPARE(AutoClosePopup::current(), b);

    // Closed popups stay alive and can be shown again.
    a->show();
    QVERIFY(a->isVisible());
    QVERIFY(!b->isVisible());
}

void AppHelpersTest::popupStaysOpenWhilePointerInside()
{
    QWidget owner;
    auto *popup = new AutoClosePopup(&owner);

    popup->show();
    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 3000); // closes by itself

    popup->show();
    pointerEnters(popup);
    // Well past the close delay: a running timer would have closed it by now.
    QTest::qWait(AutoClosePopup::CloseDelayMs * 3 / 2);
    QVERIFY(popup->isVisible());

    pointerLeaves(popup);
    QVERIFY(popup->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 3000);
}

void AppHelpersTest::destroyedPopupIsForgotten()
{
    // Popups die with the room window that owns them; the next room's popups must not reach them.
    auto *room = new QWidget;
    auto *old = new AutoClosePopup(room);
    old->show();
    delete room;
    QCOMPARE(AutoClosePopup::current(), nullptr);

    QWidget nextRoom;
    auto *fresh = new AutoClosePopup(&nextRoom);
    fresh->show();
    QVERIFY(fresh->isVisible());
    QCOMPARE(AutoClosePopup::current(), fresh);
}

void AppHelpersTest::blockerDebouncesButton()
{
    QPushButton button;
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QPointer<SignalBlocker> blocker = new SignalBlocker(&button, 1000);

    button.click();
    button.click();
    QCOMPARE(clicked.count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(blocker.isNull(), 3000); // removes itself after the second
    button.click();
    QCOMPARE(clicked.count(), 1);
}

void AppHelpersTest::blockerUnblocksAlreadyBlockedTarget()
{
    QPushButton button;
    button.blockSignals(true);
    auto *blocker = new SignalBlocker(&button, 0);
    // Without a duration it waits for its owner.
    QTest::qWait(50);
    QVERIFY(button.signalsBlocked());
    delete blocker;
    QVERIFY(!button.signalsBlocked());
}

void AppHelpersTest::blockerOutlivingItsTarget()
{
    auto *button = new QPushButton;
    QPointer<SignalBlocker> blocker = new SignalBlocker(button, 100);
    delete button;
    QTRY_VERIFY(blocker.isNull()); // deleting itself must not touch the dead button
}

void AppHelpersTest::filterPassesEveryEvent_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("application activate") << int(QEvent::ApplicationActivate);
    QTest::newRow("application deactivate") << int(QEvent::ApplicationDeactivate);
    QTest::newRow("key press") << int(QEvent::KeyPress);
}

void AppHelpersTest::filterPassesEveryEvent()
{
    QFETCH(int, type);

    // Installed on the application as at start-up, so it sees every event of every object.
    ActiveFilter filter;
    qApp->installEventFilter(&filter);
    struct Receiver : QObject {
        QList<int> seen;
        bool event(QEvent *e) override
        {
            seen << int(e->type());
            return QObject::event(e);
        }
    } receiver;
    QEvent event{QEvent::Type(type)};
    QCoreApplication::sendEvent(&receiver, &event);
    qApp->removeEventFilter(&filter);

    QCOMPARE(receiver.seen, QList<int>{type});
}

QTEST_MAIN(AppHelpersTest)
#include "tst_apphelpers.moc"
