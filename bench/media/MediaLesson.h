// A lesson for the media benchmarks, inside a private network namespace: our media rooms with
// their own Janus, a live relay in this process, a host that publishes test sources at real sizes
// straight to its room, and receiving students, each an SDK process (bench-media-student).
#pragma once

#include "JanusTestClient.h"
#include "LiveRelay.h"
#include "MediaNamespace.h"
#include "MediaRooms.h"
#include "WebrtcTestPublisher.h"

#include <QList>
#include <QProcess>
#include <QSize>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace bench
{

// What the host's pipelines measure while they send; shared with GStreamer threads.
struct SendCounters {
    std::atomic<qint64> cameraFrames{0}, cameraBytes{0}, cameraPackets{0};
    std::atomic<qint64> screenFrames{0}, screenBytes{0}, screenPackets{0};
    std::mutex mutex;
    std::vector<qint64> onsetsUs; // when each sound burst left the host's microphone
};

struct StudentStats {
    QProcess *process = nullptr;
    bool joined = false;
    QString failure;
    int frames[3] = {0, 0, 0}; // by source: 1 camera, 2 screen
    QList<double> ages[3];     // glass-to-glass, ms
    QList<qint64> onsetsUs;
    QByteArray pending;
};

struct HostMedia {
    QSize camera;
    int cameraFps = 0; // 0: no camera
    bool stamps = false;
    bool bursts = false; // sound in bursts rather than a steady tone
    QSize screen;        // empty: no screen
    int screenFps = 15;
    bool sound = true;
};

class MediaLesson
{
public:
    MediaLesson();
    ~MediaLesson();

    // Call first in main(), before any thread starts.
    bool enterNamespace(QString *error);
    bool start(QString *error);
    bool publish(const HostMedia &media, QString *error);
    // Starts students 1..count; each one's options are passed on to it. Students that yield run
    // at a lower priority than the host and Janus: on their own machines they would not compete
    // with them, and a starved host would measure its own encoder rather than the room.
    void addStudents(int count, const QStringList &options, bool yield = false);
    // Waits until every student has joined and receives frames (or sound when no video).
    bool waitReceiving(int timeoutMs, bool needVideo, QString *error);
    // Forgets what was counted so far.
    void resetCounts();

    qint64 janusPid() const;
    SendCounters &sent() { return m_sent; }
    QList<StudentStats *> students() const { return m_students; }

private:
    bool publishFeed(qint64 handle, const QString &display, const QString &sources, WebrtcTestPublisher **out,
                     QString *error);
    void readStudent(StudentStats *student);

    MediaNamespace m_namespace;
    std::unique_ptr<MediaRooms> m_media;
    std::unique_ptr<LiveRelay> m_relay;
    JanusTestClient m_janus;
    WebrtcTestPublisher *m_camera = nullptr;
    WebrtcTestPublisher *m_screen = nullptr;
    SendCounters m_sent;
    QList<StudentStats *> m_students;
};

double percentile(QList<double> values, double fraction);

} // namespace bench
