// Measures received sound: its level (RMS in dBFS) and its dominant frequency, over the last
// few tenths of a second. Used by the virtual speaker, which plays nowhere.
#pragma once

#include <QVector>

#include <mutex>

namespace ilive
{

struct SoundReading {
    double levelDbfs = -120.0; // silence reads as -120
    double frequencyHz = 0.0;  // 0 when silent
};

class AudioMeter
{
public:
    static constexpr int kWindow = 8192; // samples; about 170 ms at 48 kHz

    // Mono float samples at sampleRate.
    void feed(const float *samples, int count, int sampleRate);
    SoundReading reading() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QVector<float> m_ring = QVector<float>(kWindow, 0.0f);
    int m_next = 0;
    int m_sampleRate = 48000;
    qint64 m_lastFedMs = 0;
};

// Level and dominant frequency of a block of samples (its length a power of two).
SoundReading measure(const QVector<float> &samples, int sampleRate);

} // namespace ilive
