// The chat line and the member row on their own.
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "CharWrapLabel.h"
#include "MemberListItem.h"
#include "MsgItem.h"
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

// The height the label's own painting needs for the text at that width.
int PaintedHeight(const CharWrapLabel *label, const QString &text)
{
    // Same resolution as the widget, so points turn into the same pixels.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setDotsPerMeterX(qRound(label->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(label->logicalDpiY() / 0.0254));
    QPainter painter(&image);
    painter.setFont(label->font());
    return int(
        std::ceil(painter.boundingRect(QRectF(0, 0, label->width(), 1e6), text, CharWrapLabel::WrapOption()).height()));
}

} // namespace

class TestChatRows : public QObject
{
    Q_OBJECT
private slots:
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
        MsgItem row;
        row.setContentWidth(262);
        row.setName(name);
        row.setTime("12:34:56");
        row.setContent("hi");
        auto *label = row.findChild<QLabel *>("nameLabel");
        QCOMPARE(label->text() != name, elided);
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= MsgItem::NameMaxWidth);
        if (elided)
            QVERIFY(label->text().endsWith(QChar(0x2026)));
        // The time stays right after the name, not pushed away by it.
        row.resize(row.sizeHint());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        auto *time = row.findChild<QLabel *>("timeLabel");
        QCOMPARE(time->text(), QStringLiteral("12:34:56"));
        QVERIFY(time->geometry().left() <= label->geometry().right() + 12);
    }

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
        MsgItem row;
        row.setContentWidth(262);
        row.setName("小明");
        row.setContent(content);
        auto *label = row.findChild<CharWrapLabel *>("contentLabel");
        QCOMPARE(label->width(), 262);
        QCOMPARE(label->height(), PaintedHeight(label, content));
        QVERIFY(label->height() >= minLines * QFontMetrics(label->font()).lineSpacing());
        QCOMPARE(row.layout()->spacing(), 4);
        QVERIFY(row.sizeHint().height() >= 12 + label->height());
    }

    void emptyContentIsHeaderOnly()
    {
        MsgItem row;
        row.setContentWidth(262);
        row.setName("小明");
        row.setTime(QString());
        row.setContent(QString());
        auto *label = row.findChild<CharWrapLabel *>("contentLabel");
        QCOMPARE(label->height(), 0);
        QCOMPARE(row.layout()->spacing(), 0);
        const int header = row.findChild<QLabel *>("nameLabel")->sizeHint().height();
        QCOMPARE(row.sizeHint().height(), 12 + header);
    }

    void memberRow_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("onMic");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("tagColour");
        QTest::addColumn<bool>("button");

        const QVariantMap teacher{{"userId", "10001"}, {"nickname", "王老师"}, {"role", "t"}};
        const QVariantMap me{{"userId", "10002"}, {"nickname", "小明"}, {"role", "s"}};
        const QVariantMap other{{"userId", "10003"}, {"nickname", "小红"}, {"role", "s"}};
        QTest::newRow("teacher") << teacher << false << "老师"
                                 << "#0AADDD" << false;
        QTest::newRow("teacher while I am on mic") << teacher << true << "老师"
                                                   << "#0AADDD" << false;
        QTest::newRow("me listening") << me << false << "学生"
                                      << "#FB923B" << false;
        QTest::newRow("me on mic") << me << true << "学生"
                                   << "#FB923B" << true;
        QTest::newRow("other student while I am on mic") << other << true << "学生"
                                                         << "#FB923B" << false;
        QTest::newRow("upper-case T is a student")
            << QVariantMap{{"userId", "10004"}, {"nickname", "T"}, {"role", "T"}} << false << "学生"
            << "#FB923B" << false;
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
        QVERIFY(micButton->isChecked());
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
        QSignalSpy clicked(&row, &MemberListItem::ButtonClicked);
        QTest::mouseClick(row.findChild<QPushButton *>("micButton"), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toMap(), me);
        QCOMPARE(clicked.at(0).at(1).toBool(), false);
    }
};

QTEST_MAIN(TestChatRows)
#include "tst_chatrows.moc"
