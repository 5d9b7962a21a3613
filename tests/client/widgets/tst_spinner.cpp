/*
 * Tests WaitingSpinnerWidget directly and through the single busy indicator reached by
 * ShowBusyIndicator, BusyIndicator and HideBusyIndicator. The tests expect that showing the
 * indicator puts a spinning child over the given widget and disables that widget. They expect
 * hiding to delete the spinner and re-enable the widget, and a second show to replace the first
 * spinner. Data rows pin the widget's size and timer interval for given ring settings, and the
 * alpha of a bar at each distance behind the bright one. cleanup hides the indicator after every
 * test, so none carries into the next.
 */
#include <QImage>
#include <QPointer>
#include <QtTest>

#include "waitingspinnerwidget.h"

class SpinnerTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void defaultsAndSetters_data();
    void defaultsAndSetters();
    void barAlpha_data();
    void barAlpha();
    void paintsBrightBarAndFadedTrail();
    void rotationWraps();
    void busyIndicatorOverWidget();
    void recentresOnResizedParent();
    void stopWithoutStart();
    void hideWithoutIndicator();
    void secondIndicatorReplacesFirst();
    void busyWidgetDestroyedFirst();
};

void SpinnerTest::cleanup()
{
    // Runs after each test, even a failed one, so a left-over indicator cannot disable widgets in
    // later tests.
    HideBusyIndicator();
}

void SpinnerTest::defaultsAndSetters_data()
{
    // With -1 the setters are skipped, so the other three setter columns are then unused.
    QTest::addColumn<int>("innerRadius"); // -1 keeps the default
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("revolutions");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("interval");

    QTest::newRow("defaults") << -1 << -1 << -1 << -1.0 << 40 << 31;
    // These rows agree with side = 2 × (innerRadius + lineLength) and interval = 1000 ms / (lines
    // × revolutions): 2 × (10 + 10) = 40 and 1000 / 12 ≈ 83; the next row gives 2 × (20 + 15) = 70
    // and 1000 / 40 = 25.
    QTest::newRow("busy indicator") << 10 << 10 << 12 << 1.0 << 40 << 83;
    QTest::newRow("bigger ring, faster") << 20 << 15 << 10 << 4.0 << 70 << 25;
}

void SpinnerTest::defaultsAndSetters()
{
    QFETCH(int, innerRadius);
    QFETCH(int, lineLength);
    QFETCH(int, lines);
    QFETCH(double, revolutions);
    QFETCH(int, side);
    QFETCH(int, interval);

    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, true, true);
    QVERIFY(spinner.isHidden());
    if (innerRadius >= 0) {
        spinner.setInnerRadius(innerRadius);
        spinner.setLineLength(lineLength);
        spinner.setNumberOfLines(lines);
        spinner.setRevolutionsPerSecond(revolutions);
    }
    QCOMPARE(spinner.size(), QSize(side, side));
    QCOMPARE(spinner.minimumSize(), spinner.maximumSize());
    QCOMPARE(spinner.timerInterval(), interval);
}

void SpinnerTest::barAlpha_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("trail");
    QTest::addColumn<double>("minOpacity");
    QTest::addColumn<int>("distance");
    QTest::addColumn<double>("alpha");

    const double pi = 3.141592653589793;
    // The expected alphas follow a linear fade: a trail of 80% over 20 lines spans 16 bars, each
    // step dropping by (1 − minimum) / 17. The minimum opacity is a percentage, so π gives π /
    // 100.
    QTest::newRow("defaults, bright bar") << 20 << 80.0 << pi << 0 << 1.0;
    QTest::newRow("defaults, end of trail") << 20 << 80.0 << pi << 16 << 1 - 16 * (1 - pi / 100) / 17;
    QTest::newRow("defaults, beyond trail") << 20 << 80.0 << pi << 17 << pi / 100;
    QTest::newRow("indicator, one behind") << 12 << 70.0 << 15.0 << 1 << 1 - 0.85 / 9;
    // With 12 lines a 70% trail gives 8.4, so the fade covers 8 steps of 0.85 / 9 each. Distance 8
    // gives 1 − 8 × 0.85 / 9 ≈ 0.244, and distance 9 onward sits at 0.15.
    QTest::newRow("indicator, threshold") << 12 << 70.0 << 15.0 << 8 << 1 - 8 * 0.85 / 9;
    QTest::newRow("indicator, beyond") << 12 << 70.0 << 15.0 << 9 << 0.15;
    QTest::newRow("indicator, last") << 12 << 70.0 << 15.0 << 11 << 0.15;
}

void SpinnerTest::barAlpha()
{
    QFETCH(int, lines);
    QFETCH(double, trail);
    QFETCH(double, minOpacity);
    QFETCH(int, distance);
    QFETCH(double, alpha);

    const QColor base(81, 4, 71);
    const QColor c = WaitingSpinnerWidget::currentLineColor(distance, lines, trail, minOpacity, base);
    // The tolerance absorbs rounding in the colour's stored alpha.
    QVERIFY2(qAbs(c.alphaF() - alpha) < 0.002, qPrintable(QString::number(c.alphaF())));
    QCOMPARE(c.rgb(), base.rgb()); // only the alpha fades
}

void SpinnerTest::paintsBrightBarAndFadedTrail()
{
    QWidget parent;
    parent.resize(40, 40);
    ShowBusyIndicator(&parent);
    WaitingSpinnerWidget *spinner = BusyIndicator();
    QVERIFY(spinner);
    // Without the timer the counter stays at 0, so the bar positions checked below are fixed.
    spinner->stop(); // keeps bar 0 the bright one

    QImage image(spinner->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    spinner->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    // Bar 0 points right from the centre (20, 20); bar 3 points down, nine steps behind.
    const QColor bright = image.pixelColor(35, 20);
    QCOMPARE(bright.alpha(), 255);
    QCOMPARE(bright.rgb(), QColor(81, 4, 71).rgb());
    // On 12 lines bar 3 is (0 − 3) mod 12 = 9 steps behind, past the 8-step trail, so it should
    // carry the 0.15 minimum; the wider tolerance allows for antialiasing.
    QVERIFY2(qAbs(image.pixelColor(20, 35).alphaF() - 0.15) < 0.02,
             qPrintable(QString::number(image.pixelColor(20, 35).alphaF())));
    QCOMPARE(image.pixelColor(20, 20).alpha(), 0); // the empty centre
}

void SpinnerTest::rotationWraps()
{
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, true, false);
    spinner.setNumberOfLines(12);
    for (int i = 0; i < 11; ++i)
        spinner.rotate();
    // Eleven steps reach the last bar of twelve, and the twelfth step must wrap to 0 rather than
    // reach 12.
    QCOMPARE(spinner.currentCounter(), 11);
    spinner.rotate();
    QCOMPARE(spinner.currentCounter(), 0);

    spinner.rotate();
    spinner.setNumberOfLines(8); // a new ring starts from its first bar
    QCOMPARE(spinner.currentCounter(), 0);
}

void SpinnerTest::busyIndicatorOverWidget()
{
    QWidget parent;
    parent.resize(200, 100);
    parent.show();
    ShowBusyIndicator(&parent);

    WaitingSpinnerWidget *spinner = BusyIndicator();
    QVERIFY(spinner);
    QCOMPARE(spinner->parentWidget(), &parent);
    QVERIFY(spinner->isVisible());
    QVERIFY(spinner->isSpinning());
    QVERIFY(!parent.isEnabled());
    QCOMPARE(spinner->numberOfLines(), 12);
    QCOMPARE(spinner->timerInterval(), 83);
    QCOMPARE(spinner->size(), QSize(40, 40));
    QCOMPARE(spinner->color(), QColor(81, 4, 71, 255));
    // Centred: ((200 − 40) / 2, (100 − 40) / 2) = (80, 30).
    QCOMPARE(spinner->pos(), QPoint(80, 30));
    QTRY_VERIFY(spinner->currentCounter() > 0); // the timer steps it

    HideBusyIndicator();
    QCOMPARE(BusyIndicator(), nullptr);
    QVERIFY(parent.isEnabled());
    QVERIFY(parent.findChildren<WaitingSpinnerWidget *>().isEmpty());
}

void SpinnerTest::recentresOnResizedParent()
{
    QWidget parent;
    parent.resize(200, 100);
    parent.show();
    ShowBusyIndicator(&parent);
    WaitingSpinnerWidget *spinner = BusyIndicator();

    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    parent.resize(401, 301);
    // Integer halves of the spare room: (401 − 40) / 2 = 180 and (301 − 40) / 2 = 130. The retry
    // waits for that paint.
    QTRY_COMPARE(spinner->pos(), QPoint(180, 130)); // at the next paint
}

void SpinnerTest::stopWithoutStart()
{
    QWidget parent;
    // The parent is disabled before the spinner ever starts, yet stop is expected to re-enable it.
    parent.setEnabled(false);
    WaitingSpinnerWidget spinner(&parent, true, true);
    spinner.show();
    spinner.stop();
    QVERIFY(spinner.isHidden());
    QVERIFY(parent.isEnabled());
}

void SpinnerTest::hideWithoutIndicator()
{
    QWidget busy;
    ShowBusyIndicator(&busy);
    HideBusyIndicator();
    QCOMPARE(BusyIndicator(), nullptr);
    // Disabled for reasons of its own: a hide with no spinner left must not touch it.
    busy.setEnabled(false);
    HideBusyIndicator();
    QVERIFY(!busy.isEnabled());
    QVERIFY(busy.findChildren<WaitingSpinnerWidget *>().isEmpty());
}

void SpinnerTest::secondIndicatorReplacesFirst()
{
    QWidget first, second;
    ShowBusyIndicator(&first);
    // QPointer turns null if the older spinner is deleted, which the check below relies on.
    QPointer<WaitingSpinnerWidget> older = BusyIndicator();
    ShowBusyIndicator(&second);

    QVERIFY(older.isNull()); // not left behind, spinning over a widget nobody re-enables
    QVERIFY(first.isEnabled());
    QVERIFY(!second.isEnabled());
    QCOMPARE(BusyIndicator()->parentWidget(), &second);

    HideBusyIndicator();
    QVERIFY(second.isEnabled());
}

void SpinnerTest::busyWidgetDestroyedFirst()
{
    auto *dialog = new QWidget;
    ShowBusyIndicator(dialog);
    delete dialog; // closed while its request is still outstanding
    QCOMPARE(BusyIndicator(), nullptr);
    // Must be harmless once the dialog has been deleted along with its spinner.
    HideBusyIndicator(); // the request's end must not reach the dead spinner

    QWidget other;
    ShowBusyIndicator(&other);
    // A fresh indicator must still work after the one above was destroyed together with its
    // widget.
    QVERIFY(BusyIndicator());
}

QTEST_MAIN(SpinnerTest)
#include "tst_spinner.moc"
