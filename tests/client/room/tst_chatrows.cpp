// The chat list's lines and the member row on their own.
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "CharWrapLabel.h"
#include "MemberListItem.h"
#include "MsgItemDelegate.h"
#include "MsgListModel.h"
#include "MsgListView.h"
#include "Startup.h"
#include "UserInfo.h"

namespace
{

QString Repeat(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The height painting the text as CharWrapLabel does needs at that width, on a device with the
// resolution of the widget.
int PaintedHeight(const QWidget *widget, const QFont &font, int width, const QString &text)
{
    // The 1x1 image only serves as a paint device: its dots per metre come from the widget's
    // logical DPI, so fonts get the widget's metrics. For example, 96 dpi / 0.0254 m per inch
    // gives about 3780 dots per metre.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
    QPainter painter(&image);
    painter.setFont(font);
    // The 1e6-pixel-high box means the text is never cut off at the bottom. ceil rounds a
    // fractional height up, so 37.2 becomes 38, matching the whole-pixel heights of the delegate's
    // rectangles.
    return int(std::ceil(painter.boundingRect(QRectF(0, 0, width, 1e6), text, CharWrapLabel::WrapOption()).height()));
}

// A chat list of 300 x height, shown, with the client's style sheet (and so its narrow scroll bar).
struct ShownList {
    explicit ShownList(int height = 400)
    {
        // The client's own style sheet is loaded so that the scroll bar, and with it the width
        // left for text, is the same as in the running client.
        view.setStyleSheet(ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath())));
        view.resize(300, height);
        view.show();
        // Each test checks ok before it measures anything, so a window that never becomes exposed
        // fails the test instead of yielding layout numbers.
        ok = QTest::qWaitForWindowExposed(&view);
    }
    int lastRow() const { return view.lines()->rowCount() - 1; }
    QRect rowRect(int row) const { return view.visualRect(view.lines()->index(row)); }
    // The layout is computed again from the stored name, time and content through the list's
    // delegate. Tests compare these rectangles and never read pixels for them.
    MsgItemDelegate::Parts parts(int row) const
    {
        const MsgListModel::Line &line = view.lines()->line(row);
        return view.lineDelegate()->parts(line.name, line.time, line.content);
    }
    // The viewport must contain the whole row. A row that is only partly cut off at an edge counts
    // as not in view.
    bool fullyInView(int row) const { return view.viewport()->rect().contains(rowRect(row)); }

    MsgListView view;
    bool ok = false;
};

// Pixels of exactly that colour inside rect of the image.
int CountColour(const QImage &image, const QRect &rect, QRgb colour)
{
    // Only the low 24 bits are compared, so alpha is ignored. The bounds are inclusive because
    // QRect's right() and bottom() are left+width-1 and top+height-1: a 10x5 rect at (0,0) checks
    // 50 pixels.
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    return n;
}

} // namespace

class TestChatRows : public QObject
{
    Q_OBJECT
private slots:
    // Sixty 'w' and thirty '张' are long enough that the header font exceeds NameMaxWidth. The
    // two-character name fits.
    void nameIsElided_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << "小明" << false;
        QTest::newRow("long latin without spaces") << Repeat("w", 60) << true;
        QTest::newRow("long chinese") << Repeat("张", 30) << true;
    }
    void nameIsElided()
    {
        QFETCH(QString, name);
        QFETCH(bool, elided);
        ShownList list;
        QVERIFY(list.ok);
        list.view.addLine(name, "12:34:56", "hi");
        const MsgItemDelegate::Parts parts = list.parts(0);
        // A name counts as elided exactly when the delegate's name text differs from the name that
        // was added.
        QCOMPARE(parts.name != name, elided);
        const QFontMetrics metrics(list.view.lineDelegate()->headerFont());
        // Elided or not, the drawn name never advances past NameMaxWidth in the header font.
        QVERIFY(metrics.horizontalAdvance(parts.name) <= MsgItemDelegate::NameMaxWidth);
        // U+2026 is the single-character horizontal ellipsis, so an elided name ends in that one
        // character rather than in three dots.
        if (elided)
            QVERIFY(parts.name.endsWith(QChar(0x2026)));
        // The time stays right after the name, not pushed away by it.
        QVERIFY(parts.nameRect.width() >= metrics.horizontalAdvance(parts.name) - 1);
        QVERIFY(parts.timeRect.left() > parts.nameRect.right());
        // The time starts after the name's last pixel and at most 12 pixels past it, whatever the
        // name's length.
        QVERIFY(parts.timeRect.left() <= parts.nameRect.right() + 12);
        // The time's rectangle holds the whole "12:34:56". The -1 allows for rounding of
        // fractional advances.
        QVERIFY(parts.timeRect.width() >= metrics.horizontalAdvance("12:34:56") - 1);
    }

    // Rows are as tall as their text wrapped at the list's width less 10, every line kept.
    void contentHeightHoldsEveryLine_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("minLines");
        QTest::newRow("one short line") << "你好" << 1;
        QTest::newRow("200 latin letters") << Repeat("a", 200) << 3;
        QTest::newRow("url") << "https://example.org/" + Repeat("path/", 30) << 3;
        QTest::newRow("chinese") << Repeat("这是一段很长的中文", 20) << 5;
        QTest::newRow("line breaks") << "one\ntwo\nthree" << 3;
        // Taller than the 1000-pixel layout box: the row still holds all of it.
        QTest::newRow("very long") << Repeat("x", 6000) << 40;
    }
    void contentHeightHoldsEveryLine()
    {
        QFETCH(QString, content);
        QFETCH(int, minLines);
        ShownList list;
        QVERIFY(list.ok);
        list.view.addLine("小明", "12:34:56", content);
        const MsgItemDelegate::Parts parts = list.parts(0);
        const QFont &font = list.view.lineDelegate()->contentFont();
        // The content width depends only on the list's width, not on the text; a single short line
        // still gets all 290 pixels.
        QCOMPARE(parts.contentRect.width(), 290);
        QCOMPARE(parts.contentRect.height(), PaintedHeight(&list.view, font, 290, content));
        // This is a lower bound on wrapped lines. For example, 200 'a' at 290 pixels must take at
        // least 3 line spacings.
        QVERIFY(parts.contentRect.height() >= minLines * QFontMetrics(font).lineSpacing());
        // nameRect.bottom()+1 is the first pixel under the header, so the content begins 4 pixels
        // below the name.
        QCOMPARE(parts.contentRect.top(), parts.nameRect.bottom() + 1 + 4);
        // The rectangles are in row coordinates starting at 0, so the row ends exactly where the
        // content ends, with no margin below.
        QCOMPARE(list.rowRect(0).height(), parts.contentRect.bottom() + 1);
    }

    void emptyContentIsHeaderOnly()
    {
        ShownList list;
        QVERIFY(list.ok);
        list.view.addLine("小明", QString(), QString());
        // A second row is needed so that the next test step can check where it starts.
        list.view.addLine("小红", QString(), "在");
        const MsgItemDelegate::Parts parts = list.parts(0);
        QCOMPARE(parts.contentRect.height(), 0);
        // With empty content the row is 12 pixels plus the header. The 4-pixel gap used before
        // content is not added.
        QCOMPARE(list.rowRect(0).height(), 12 + parts.nameRect.height());
        QCOMPARE(parts.nameRect.height(), QFontMetrics(list.view.lineDelegate()->headerFont()).height());
        // The next line starts right under the header.
        QCOMPARE(list.rowRect(1).top(), list.rowRect(0).bottom() + 1);
    }

    // Name blue, time and text grey, each in its own place.
    void colours()
    {
        ShownList list;
        QVERIFY(list.ok);
        list.view.addLine("王王王", "12:34:56", "灰灰灰灰");
        // The viewport is grabbed after showing, so the pixels are those actually painted for row
        // 0.
        const QImage image = list.view.viewport()->grab().toImage();
        const MsgItemDelegate::Parts parts = list.parts(0);
        const QRgb blue = 0x0098F7, grey = 0x666666;
        // Anti-aliased edges give blended colours. The test therefore only asks that some pixels
        // have exactly the expected colour and none have the other one.
        QVERIFY(CountColour(image, parts.nameRect, blue) > 0);
        QCOMPARE(CountColour(image, parts.nameRect, grey), 0);
        QVERIFY(CountColour(image, parts.timeRect, grey) > 0);
        QCOMPARE(CountColour(image, parts.timeRect, blue), 0);
        QVERIFY(CountColour(image, parts.contentRect, grey) > 0);
        QCOMPARE(CountColour(image, parts.contentRect, blue), 0);
    }

    // The newest line is current and in view, also after the reader scrolled back; the oldest
    // stays reachable.
    void newestIsCurrentAndEveryLineKept()
    {
        // A 300-pixel list cannot show 200 rows, so the view has to scroll to keep the newest in
        // sight.
        ShownList list(300);
        QVERIFY(list.ok);
        for (int i = 0; i < 200; ++i)
            list.view.addLine("小红", "12:00:00", QStringLiteral("第%1条").arg(i));
        QCOMPARE(list.view.lines()->rowCount(), 200);
        QCOMPARE(list.view.currentIndex().row(), 199);
        QVERIFY(list.fullyInView(199));

        // Scrolling to the top must bring row 0 to the top-left corner, which shows the oldest
        // line was kept.
        list.view.verticalScrollBar()->setValue(0);
        QVERIFY(list.fullyInView(0));
        QCOMPARE(list.view.indexAt(QPoint(5, 5)).row(), 0);
        QCOMPARE(list.view.lines()->line(0).content, QStringLiteral("第0条"));

        // The view is still scrolled back to the top here, yet adding a line moves to it.
        list.view.addLine("小红", "12:00:01", "新的");
        QCOMPARE(list.view.currentIndex().row(), 200);
        QVERIFY(list.fullyInView(200));
        // The point 2 pixels above the viewport's bottom lands on row 200, so the newest line sits
        // at the bottom edge.
        QCOMPARE(list.view.indexAt(QPoint(5, list.view.viewport()->height() - 2)).row(), 200);

        // A line taller than the list shows from its start.
        list.view.addLine("小红", "12:00:02", Repeat("x", 6000));
        // 6000 'x' make a row taller than the 300-pixel viewport. It is aligned at its top, y 0,
        // and not at its bottom.
        QCOMPARE(list.rowRect(201).top(), 0);
    }

    // A narrower list re-wraps every line; the newest stays in view.
    void rewrapsWhenTheWidthChanges()
    {
        ShownList list(300);
        QVERIFY(list.ok);
        const QString text = Repeat("长", 60);
        for (int i = 0; i < 20; ++i)
            list.view.addLine("小红", "12:00:00", text);
        // This height at content width 290 is the baseline for the narrower layout.
        const int wideHeight = list.rowRect(0).height();

        list.view.resize(200, 300);
        // QTRY is used because the delegate's width follows the resize only after events are
        // processed. 200 less 10 gives 190.
        QTRY_COMPARE(list.view.lineDelegate()->contentWidth(), 190);
        const MsgItemDelegate::Parts parts = list.parts(0);
        QCOMPARE(parts.contentRect.height(),
                 PaintedHeight(&list.view, list.view.lineDelegate()->contentFont(), 190, text));
        // Less width means more wrapped lines, so the same text gives a taller row.
        QVERIFY(list.rowRect(0).height() > wideHeight);
        // The rows stay contiguous after the re-layout, with no gaps or overlaps left from the old
        // heights.
        QCOMPARE(list.rowRect(19).top(), list.rowRect(18).bottom() + 1);
        QVERIFY(list.fullyInView(19));
    }

    // Lines that came before the list had its size are measured again for it.
    void linesBeforeShowingFitTheShownList()
    {
        MsgListView view;
        // No ShownList is used here: the view is hidden and 120 wide when the line arrives, so any
        // height computed then is for the wrong width.
        view.resize(120, 100);
        const QString text = Repeat("字", 40);
        view.addLine("小红", "12:00:00", text);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The expected height is put together from its parts: a 12-pixel top, the header, a
        // 4-pixel gap, and the content painted at 290.
        QCOMPARE(view.visualRect(view.lines()->index(0)).height(),
                 12 + QFontMetrics(view.lineDelegate()->headerFont()).height() + 4 +
                     PaintedHeight(&view, view.lineDelegate()->contentFont(), 290, text));
    }

    // With a wide scroll bar the text still ends inside the visible part of the list.
    void textStaysClearOfTheScrollBar()
    {
        ShownList list(200);
        QVERIFY(list.ok);
        // This style sheet replaces the client's one, giving a 30-pixel scroll bar that takes
        // width from the viewport.
        list.view.setStyleSheet("QScrollBar:vertical { width: 30px; }");
        for (int i = 0; i < 30; ++i)
            list.view.addLine("小红", "12:00:00", Repeat("a", 100));
        QTRY_VERIFY(list.view.verticalScrollBar()->isVisible());
        QTRY_COMPARE(list.view.lineDelegate()->contentWidth(), list.view.viewport()->width());
        // The viewport, and so the content width, is below the 290 used when there is no wide bar,
        // so text is laid out within the visible area.
        QVERIFY(list.view.viewport()->width() < 290);
    }

    void memberRow_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("onMic");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("tagColour");
        QTest::addColumn<bool>("button");

        // Roles are single letters. In these rows only lower-case "t" gives the teacher tag and
        // colour.
        const QVariantMap teacher{{"userId", "10001"}, {"nickname", "王老师"}, {"role", "t"}};
        const QVariantMap me{{"userId", "10002"}, {"nickname", "小明"}, {"role", "s"}};
        const QVariantMap other{{"userId", "10003"}, {"nickname", "小红"}, {"role", "s"}};
        QTest::newRow("teacher") << teacher << false << "老师"
                                 << "#0AADDD" << false;
        QTest::newRow("teacher while I am on mic") << teacher << true << "老师"
                                                   << "#0AADDD" << false;
        QTest::newRow("me listening") << me << false << "学生"
                                      << "#FB923B" << false;
        // This is the only row that expects the button: the record's userId equals the one set in
        // UserInfo and onMic is true.
        QTest::newRow("me on mic") << me << true << "学生"
                                   << "#FB923B" << true;
        QTest::newRow("other student while I am on mic") << other << true << "学生"
                                                         << "#FB923B" << false;
        QTest::newRow("upper-case T is a student")
            << QVariantMap{{"userId", "10004"}, {"nickname", "T"}, {"role", "T"}} << false << "学生"
            << "#FB923B" << false;
        // A record with neither role nor nickname gets the student tag, and its name label shows
        // value()'s empty string.
        QTest::newRow("no role, no nickname") << QVariantMap{{"userId", "10005"}} << false << "学生"
                                              << "#FB923B" << false;
    }
    void memberRow()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, onMic);
        QFETCH(QString, tag);
        QFETCH(QString, tagColour);
        QFETCH(bool, button);
        // The rows below are evaluated against this userId, 10002.
        UserInfo() = QVariantMap{{"userId", "10002"}, {"nickname", "小明"}};

        MemberListItem row;
        row.setMemberData(record, onMic);
        auto *styleLabel = row.findChild<QLabel *>("styleLabel");
        auto *micButton = row.findChild<QPushButton *>("micButton");
        QCOMPARE(row.findChild<QLabel *>("nameLabel")->text(), record.value("nickname").toString());
        QCOMPARE(styleLabel->text(), tag);
        QCOMPARE(styleLabel->styleSheet(),
                 QStringLiteral("background:%1;padding:1px 4px;border-radius:3px;color:white;").arg(tagColour));
        QCOMPARE(micButton->isVisibleTo(&row), button);
        // The button is checked in every case, whether it is visible or not.
        QVERIFY(micButton->isChecked());
        // The row keeps the record exactly as it was passed.
        QCOMPARE(row.memberData, record);
    }

    void micButtonClickReportsOnce()
    {
        UserInfo() = QVariantMap{{"userId", "10002"}};
        const QVariantMap me{{"userId", "10002"}, {"nickname", "小明"}};
        MemberListItem row;
        row.setMemberData(me, true);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The spy is created after the window is exposed, so only the click below is counted.
        QSignalSpy clicked(&row, &MemberListItem::ButtonClicked);
        QTest::mouseClick(row.findChild<QPushButton *>("micButton"), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toMap(), me);
        // The signal carries the row's record and false as its second argument, even though the
        // row was set with true.
        QCOMPARE(clicked.at(0).at(1).toBool(), false);
    }
};

// QTEST_MAIN supplies main(), which creates the application object the widgets need and runs each
// private slot with its _data rows.
QTEST_MAIN(TestChatRows)
#include "tst_chatrows.moc"
