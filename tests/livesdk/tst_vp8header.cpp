// The size check in front of the VP8 decoder: a peer's header must not make us allocate.
#include "media/Vp8Header.h"

#include <QtTest>

#include <vector>

namespace
{

// A key frame header claiming width x height.
std::vector<uint8_t> keyFrame(int width, int height)
{
    // Twelve bytes, with the width and the height written low byte first at indices 6 to 9; only
    // the low 16 bits of each value are kept.
    return {
        0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
        0x00, 0x00};
}

} // namespace

class TestVp8Header : public QObject
{
    Q_OBJECT
private slots:
    void sizes_data();
    void sizes();
};

void TestVp8Header::sizes_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("accepted");
    auto bytes = [](const std::vector<uint8_t> &v) {
        return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
    };
    QTest::newRow("camera 640x480") << bytes(keyFrame(640, 480)) << true;
    QTest::newRow("largest we send") << bytes(keyFrame(1920, 1080)) << true;
    // The limits passed in sizes() are 1920x1080 and are inclusive: 1920 passes, 1921 fails.
    QTest::newRow("one pixel too wide") << bytes(keyFrame(1921, 1080)) << false;
    QTest::newRow("16000x16000") << bytes(keyFrame(16000, 16000)) << false;
    // 0xc000 | 1920 sets the top two bits of the width field. The row expects acceptance, so the
    // check must take the width from the low bits.
    QTest::newRow("scale bits do not hide a size") << bytes(keyFrame(0xc000 | 1920, 1080)) << true;
    // A width of 0 is refused, even though it is below the limit.
    QTest::newRow("zero size") << bytes(keyFrame(0, 480)) << false;
    std::vector<uint8_t> badStart = keyFrame(640, 480);
    badStart[4] = 0x02;
    QTest::newRow("no start code") << bytes(badStart) << false;
    // Eight bytes keep the width but cut off the height.
    QTest::newRow("truncated key frame") << bytes(keyFrame(640, 480)).left(8) << false;
    QTest::newRow("empty") << QByteArray() << false;
    // A three-byte frame with a different first byte holds no size to check and is expected to
    // pass.
    QTest::newRow("inter frame") << QByteArray("\x11\x02\x00", 3) << true;
}

void TestVp8Header::sizes()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, accepted);
    QCOMPARE(ilive::acceptableVp8Frame(reinterpret_cast<const uint8_t *>(frame.constData()), std::size_t(frame.size()),
                                       1920, 1080),
             accepted);
}

QTEST_GUILESS_MAIN(TestVp8Header)
#include "tst_vp8header.moc"
