// Received pictures on their way to the SDK thread: a slow receiver gets the newest picture of
// each source, never a backlog.
#include "media/LatestFrames.h"

#include <QtTest>

namespace
{

QImage picture(int width)
{
    QImage image(width, 2, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

} // namespace

class TestLatestFrames : public QObject
{
    Q_OBJECT
private slots:
    void aWaitingPictureIsReplacedNotQueued();
    void sourcesAndMembersWaitApart();
    void takenOrClearedTheNextPictureIsScheduledAgain();
};

void TestLatestFrames::aWaitingPictureIsReplacedNotQueued()
{
    ilive::LatestFrames frames;
    QVERIFY(frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(10)));
    QVERIFY(!frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(20)));
    QVERIFY(!frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(30)));
    QCOMPARE(frames.take("10001", ilive::VIDEO_SRC_CAMERA).width(), 30);
    QVERIFY(frames.take("10001", ilive::VIDEO_SRC_CAMERA).isNull());
}

void TestLatestFrames::sourcesAndMembersWaitApart()
{
    ilive::LatestFrames frames;
    QVERIFY(frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(10)));
    QVERIFY(frames.put("10001", ilive::VIDEO_SRC_SCREEN, picture(20)));
    QVERIFY(frames.put("10002", ilive::VIDEO_SRC_CAMERA, picture(30)));
    QCOMPARE(frames.take("10001", ilive::VIDEO_SRC_SCREEN).width(), 20);
    QCOMPARE(frames.take("10002", ilive::VIDEO_SRC_CAMERA).width(), 30);
    QCOMPARE(frames.take("10001", ilive::VIDEO_SRC_CAMERA).width(), 10);
}

void TestLatestFrames::takenOrClearedTheNextPictureIsScheduledAgain()
{
    ilive::LatestFrames frames;
    frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(10));
    frames.take("10001", ilive::VIDEO_SRC_CAMERA);
    QVERIFY(frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(20)));
    // Leaving the room drops what waits; a delivery still scheduled then finds nothing.
    frames.clear();
    QVERIFY(frames.take("10001", ilive::VIDEO_SRC_CAMERA).isNull());
    QVERIFY(frames.put("10001", ilive::VIDEO_SRC_CAMERA, picture(30)));
}

QTEST_APPLESS_MAIN(TestLatestFrames)

#include "tst_latestframes.moc"
