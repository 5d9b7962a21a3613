/*
 * Renders a CharWrapLabel into a transparent image and reads its text lines back from the pixels,
 * where each run of rows holding any non-transparent pixel counts as one drawn line. The wrap test
 * compares that count with the text's full width divided into the 240-pixel label width. It also
 * checks that the first line reaches close to the right edge, and that every fully opaque pixel is
 * the fixed grey even with a red style sheet. The empty test expects no inked row at all.
 */
#include <QImage>
#include <QtTest>

#include "CharWrapLabel.h"

class CharWrapLabelTest : public QObject
{
    Q_OBJECT
private slots:
    void wrapsAtAnyCharacter_data();
    void wrapsAtAnyCharacter();
    void emptyTextDrawsNothing();
};

namespace
{

QImage Render(QWidget &w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    // Starting fully transparent makes any alpha above zero ink drawn by the widget.
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Bands of rows that carry ink, top to bottom: one per drawn text line.
QList<QPair<int, int>> InkBands(const QImage &image)
{
    QList<QPair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // Stops at the first inked pixel, because one is enough to put the row in a band.
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qAlpha(image.pixel(x, y)) > 0;
        if (ink && !inBand)
            bands.append({y, y});
        if (ink)
            bands.last().second = y;
        inBand = ink;
    }
    return bands;
}

int RightmostInk(const QImage &image, int top, int bottom)
{
    int right = -1;
    for (int y = top; y <= bottom; ++y)
        for (int x = image.width() - 1; x > right; --x)
            if (qAlpha(image.pixel(x, y)) > 0)
                right = x;
    return right;
}

} // namespace

void CharWrapLabelTest::wrapsAtAnyCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("200 Latin letters, no spaces") << QString(200, QLatin1Char('m'));
    QTest::newRow("Chinese") << QString::fromUtf8("老师已取消上麦邀请").repeated(8);
}

void CharWrapLabelTest::wrapsAtAnyCharacter()
{
    QFETCH(QString, text);

    QWidget window;
    auto *label = new CharWrapLabel(&window);
    label->setFont(QFont("WenQuanYi Micro Hei", 13));
    label->setStyleSheet("color: red;"); // must not change the drawn colour
    label->setText(text);
    label->setGeometry(0, 0, 240, 400);
    window.resize(240, 400);

    const QImage image = Render(*label);
    const QFontMetrics fm(label->font());
    // Ceiling division: a text 500 pixels wide gives (500 + 239) / 240 = 3 lines.
    const int expectedLines = (fm.horizontalAdvance(text) + 239) / 240;
    const QList<QPair<int, int>> bands = InkBands(image);
    // One line more is allowed, because breaking at whole characters leaves each line a little
    // short of 240 pixels and can spill into an extra line.
    QVERIFY2(bands.size() >= expectedLines && bands.size() <= expectedLines + 1,
             qPrintable(QString("%1 lines, expected about %2").arg(bands.size()).arg(expectedLines)));

    // Lines are filled: the first reaches within one character of the right edge.
    QVERIFY(RightmostInk(image, bands.first().first, bands.first().second) >= 240 - fm.maxWidth() - 2);

    // Fully inked pixels are the fixed grey.
    bool sawSolid = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) {
                // Only alpha 255 is checked, because antialiased edges blend the grey with
                // transparency.
                QCOMPARE(QColor(image.pixel(x, y)).name(), QString("#666666"));
                sawSolid = true;
            }
    QVERIFY(sawSolid);
}

void CharWrapLabelTest::emptyTextDrawsNothing()
{
    CharWrapLabel label;
    label.resize(100, 40);
    const QImage image = Render(label);
    QCOMPARE(InkBands(image).size(), 0);
}

QTEST_MAIN(CharWrapLabelTest)
#include "tst_charwraplabel.moc"
