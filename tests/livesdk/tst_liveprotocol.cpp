// The binary video frame layout: what the relay accepts from senders and the SDK from the relay.
#include "LiveProtocol.h"

#include <QtTest>

// Table-driven checks that the frame decoders accept what the encoders produce and refuse short or
// wrong-version input.
class LiveProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void downFrames_data();
    void downFrames();
    void upFrames_data();
    void upFrames();
};

// Each row gives bytes, whether decoding must succeed, and on success the sender and picture
// expected.
void LiveProtocolTest::downFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("jpeg");
    const QByteArray good = liveproto::encodeDownFrame("老师7", 2, "JPEGDATA");
    QTest::newRow("round trip") << good << true << QByteArray("老师7") << QByteArray("JPEGDATA");
    // An empty sender and picture must still decode, giving empty byte arrays.
    QTest::newRow("empty sender and picture")
        << liveproto::encodeDownFrame("", 1, "") << true << QByteArray() << QByteArray();
    QTest::newRow("header cut short") << good.left(3) << false << QByteArray() << QByteArray();
    QTest::newRow("sender longer than the frame") << good.left(6) << false << QByteArray() << QByteArray();
    QByteArray otherVersion = good;
    // Byte 0 carries the version, so setting it to 2 must make decoding fail.
    otherVersion[0] = 2;
    QTest::newRow("unknown version") << otherVersion << false << QByteArray() << QByteArray();
}

// Sender and picture are compared only for rows that must decode; the source byte is read but not
// compared.
void LiveProtocolTest::downFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, jpeg);
    QByteArray gotSender, gotJpeg;
    quint8 src = 0;
    QCOMPARE(liveproto::decodeDownFrame(frame, &gotSender, &src, &gotJpeg), valid);
    if (valid) {
        QCOMPARE(gotSender, sender);
        QCOMPARE(gotJpeg, jpeg);
    }
}

void LiveProtocolTest::upFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::newRow("round trip") << liveproto::encodeUpFrame(1, "JPEGDATA") << true;
    // A lone version byte is refused, so a valid up frame needs more than its version.
    QTest::newRow("version only") << QByteArray(1, char(liveproto::kFrameVersion)) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("unknown version") << QByteArray("\x07\x01JPEG") << false;
}

void LiveProtocolTest::upFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    quint8 src = 0;
    QByteArray jpeg;
    QCOMPARE(liveproto::decodeUpFrame(frame, &src, &jpeg), valid);
    if (valid) {
        // The round-trip row encodes source 1 and "JPEGDATA", the only valid row, so these values
        // are fixed.
        QCOMPARE(int(src), 1);
        QCOMPARE(jpeg, QByteArray("JPEGDATA"));
    }
}

QTEST_GUILESS_MAIN(LiveProtocolTest)
#include "tst_liveprotocol.moc"
