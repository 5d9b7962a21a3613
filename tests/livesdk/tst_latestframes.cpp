// Pictures waiting for the SDK thread: a taker that falls behind gets the newest picture of each
// sender and source, and the waiting room never holds more than one picture of each.
#include "LatestFrames.h"

#include <QtTest>

#include <thread>

namespace
{

QImage picture(int n)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(n, 0, 0));
    return image;
}

int redOf(const QImage &image)
{
    return image.isNull() ? -1 : qRed(image.pixel(0, 0));
}

} // namespace

class TestLatestFrames : public QObject
{
    Q_OBJECT
private slots:
    void aSlowTakerGetsTheNewestOfEachFeed()
    {
        ilive::LatestFrames frames;
        int wakeUps = 0;
        // A decoder thread delivers a burst while the SDK thread is busy elsewhere.
        std::thread decoder([&] {
            for (int n = 1; n <= 200; ++n) {
                wakeUps += frames.put("t1", ilive::VIDEO_SRC_CAMERA, picture(n)) ? 1 : 0;
                wakeUps += frames.put("t1", ilive::VIDEO_SRC_SCREEN, picture(n / 2)) ? 1 : 0;
            }
        });
        decoder.join();
        QCOMPARE(wakeUps, 2);
        QCOMPARE(redOf(frames.take("t1", ilive::VIDEO_SRC_CAMERA)), 200);
        QCOMPARE(redOf(frames.take("t1", ilive::VIDEO_SRC_SCREEN)), 100);
        QCOMPARE(redOf(frames.take("t1", ilive::VIDEO_SRC_CAMERA)), -1);
        // Taken: the next picture needs a new wake-up.
        QVERIFY(frames.put("t1", ilive::VIDEO_SRC_CAMERA, picture(7)));
        frames.clear();
        QCOMPARE(redOf(frames.take("t1", ilive::VIDEO_SRC_CAMERA)), -1);
    }
};

QTEST_APPLESS_MAIN(TestLatestFrames)
#include "tst_latestframes.moc"
