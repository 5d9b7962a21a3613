// The room window's small widgets on their own: the hover button with its volume popup and the
// video render.
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "AppHelpers.h"
#include "HoverButton.h"
#include "VideoRender.h"

// Each test gets a fresh shown bar holding a checkable 25×25 HoverButton. Widgets a test adds as
// children of the bar are deleted with it in cleanup.
class ClassroomWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_bar = new QWidget;
        m_bar->setGeometry(100, 300, 400, 40);
        m_button = new HoverButton(m_bar);
        m_button->setCheckable(true);
        m_button->setGeometry(50, 5, 25, 25);
        m_bar->show();
        // Exposure is needed so mapToGlobal, popup placement and synthetic clicks use real window
        // geometry.
        QVERIFY(QTest::qWaitForWindowExposed(m_bar));
    }
    void cleanup() { delete m_bar; }

    void newSliderIsAVerticalVolumeAtHalf()
    {
        // The volume slider runs from 0 to 99 and starts at 50, and the popup holding it starts
        // hidden.
        QSlider *slider = m_button->slider;
        QCOMPARE(slider->value(), 50);
        QCOMPARE(slider->orientation(), Qt::Vertical);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 99);
        QVERIFY(slider->styleSheet().startsWith("QSlider::groove {\nborder: 1px solid #bbb;\n"));
        QVERIFY(slider->styleSheet().endsWith("margin-right: -4px;\nborder-radius: 6px;\n}\n"));
        QCOMPARE(m_button->popup->styleSheet(), QStringLiteral("background:#0A0B0D"));
        QVERIFY(!m_button->popup->isVisible());
    }

    void hoverOpensThePopupOnlyWhileChecked_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("unchecked") << false;
        QTest::newRow("checked") << true;
    }
    void hoverOpensThePopupOnlyWhileChecked()
    {
        QFETCH(bool, checked);
        m_button->setChecked(checked);
        // Entering twice, with a close in between, shows that the popup reopens on every hover and
        // is not shown only once.
        for (int entry = 0; entry < 2; ++entry) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(m_button, &enter);
            QCOMPARE(m_button->popup->isVisible(), checked);
            m_button->popup->close();
        }
    }

    void popupSitsCentredOnTopOfTheButton()
    {
        m_button->setChecked(true);
        m_button->showPopup();
        const QSize hint = m_button->popup->sizeHint();
        QVERIFY(hint.width() > m_button->width()); // so the offset is negative
        // x is (button width − popup width) / 2, for example (25 − 45) / 2 = −10; y is −popup
        // height, so the popup's bottom edge meets the button's top.
        const QPoint expected = m_button->mapToGlobal(QPoint((m_button->width() - hint.width()) / 2, -hint.height()));
        QCOMPARE(m_button->popup->pos(), expected);
        QVERIFY(m_button->popup->isVisible());
    }

    void clickReportsBeforeThePopupFollows()
    {
        QSignalSpy changes(m_button, &HoverButton::checkChanged);
        bool popupAtSignal = true;
        // Records whether the popup was already visible at the moment the signal fired.
        connect(m_button, &HoverButton::checkChanged, this, [&] { popupAtSignal = m_button->popup->isVisible(); });
        QTest::mouseClick(m_button, Qt::LeftButton);
        QCOMPARE(changes.count(), 1);
        // The signal fires before the popup opens; the popup is open once the click has been
        // handled.
        QVERIFY(!popupAtSignal);
        QVERIFY(m_button->popup->isVisible());

        // The second click unchecks the button, signals again, and closes the popup.
        QTest::mouseClick(m_button, Qt::LeftButton);
        QCOMPARE(changes.count(), 2);
        QVERIFY(!m_button->isChecked());
        QVERIFY(!m_button->popup->isVisible());
    }

    void aHandlerThatUnchecksKeepsThePopupClosed()
    {
        // A device that fails to open unchecks its button inside the signal.
        connect(m_button, &HoverButton::checkChanged, this, [this] { m_button->setChecked(false); });
        // The handler unchecks during the signal, so the popup follows the final checked state and
        // stays closed.
        QTest::mouseClick(m_button, Qt::LeftButton);
        QVERIFY(!m_button->popup->isVisible());
    }

    void openingOnePopupClosesTheOther()
    {
        auto *other = new HoverButton(m_bar);
        other->setCheckable(true);
        other->setGeometry(120, 5, 25, 25);
        other->show();
        m_button->setChecked(true);
        other->setChecked(true);
        m_button->showPopup();
        // Showing the second button's popup hides the first one's, even though both buttons stay
        // checked.
        other->showPopup();
        QVERIFY(other->popup->isVisible());
        QVERIFY(!m_button->popup->isVisible());
    }

    void doubleClickChoosesTheViewOnce()
    {
        auto *render = new VideoRender(m_bar);
        render->setGeometry(200, 0, 80, 40);
        render->show();
        // The signal carries the render itself, checked below through the first argument.
        QSignalSpy clicks(render, &VideoRender::clicked);
        // What a person's double click delivers: press, release, double click, release.
        const QPoint at(10, 10);
        QTest::mousePress(render, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(render, Qt::LeftButton, Qt::NoModifier, at);
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, render->mapToGlobal(at), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(render, &doubleClick);
        QTest::mouseRelease(render, Qt::LeftButton, Qt::NoModifier, at);
        // The whole press, release, double-click, release sequence yields one clicked signal.
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.first().first().value<VideoRender *>(), render);
    }

    void unshownRenderIgnoresBindingAndFrames()
    {
        // A render that was never shown: binding leaves its identifier empty, and a default frame
        // is rendered without effect.
        VideoRender render;
        render.bindView("10001", ilive::VIDEO_SRC_CAMERA);
        QVERIFY(render.identifier().empty());
        ilive::VideoFrame frame;
        render.render(&frame);
        render.unbindView();
        QVERIFY(render.identifier().empty());
    }

private:
    QWidget *m_bar = nullptr;
    HoverButton *m_button = nullptr;
};

QTEST_MAIN(ClassroomWidgetsTest)
#include "tst_classroomwidgets.moc"
