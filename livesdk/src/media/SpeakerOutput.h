// Where received sound is played: every member's sound mixed into one stream, which passes the
// echo probe (the reference the microphone's echo canceller subtracts) and then goes to a real
// speaker, or nowhere for a virtual or closed one. The probe lives as long as this object, so a
// real microphone published meanwhile always finds it, whichever speaker is chosen.
#pragma once

#include <QByteArray>

#include <deque>
#include <map>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstAppSrc GstAppSrc;

namespace ilive
{

class SpeakerOutput
{
public:
    // The name a microphone's echo canceller looks the probe up by.
    static const char kProbeName[];

    SpeakerOutput();
    ~SpeakerOutput();
    SpeakerOutput(const SpeakerOutput &) = delete;
    SpeakerOutput &operator=(const SpeakerOutput &) = delete;

    // A sound server's sink name, or empty for nowhere.
    void setDevice(const QByteArray &device);
    // Mono float samples at 48 kHz from one member, on any thread.
    void play(const QByteArray &userId, const float *samples, int count);

private:
    static void onNeedData(GstAppSrc *src, unsigned length, void *data);
    void pushMix(GstAppSrc *src);
    void startPipeline();

    std::mutex m_pipelineMutex; // the pipeline's state and sink
    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
    QByteArray m_device;

    std::mutex m_soundMutex; // what members sent and where the mix stands; never held while waiting
    std::map<QByteArray, std::deque<float>> m_pending;
    quint64 m_mixed = 0;     // samples since the pipeline started
    quint64 m_startTime = 0; // its running time then
};

} // namespace ilive
