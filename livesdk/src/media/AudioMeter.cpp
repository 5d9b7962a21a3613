/*
 * Keeps the last kWindow mono samples in a ring buffer under a mutex and measures them on demand.
 * feed() overwrites the oldest samples and records when it ran. reading() returns silence when
 * nothing arrived within kStaleMs; otherwise it unrolls the ring from oldest to newest and passes
 * it to measure(), which computes the RMS level and finds the dominant frequency with an FFT.
 */
#include "AudioMeter.h"

#include <QDateTime>

#include <cmath>
#include <complex>
#include <vector>

namespace ilive
{

namespace
{

constexpr qint64 kStaleMs = 150; // no sound for this long reads as silence
constexpr double kPi = 3.14159265358979323846;

void fft(std::vector<std::complex<double>> &a)
{
    const std::size_t n = a.size();
    // Bit-reversal permutation first, then iterative radix-2 butterflies; n must be a power of
    // two.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * kPi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace

SoundReading measure(const QVector<float> &samples, int sampleRate)
{
    SoundReading r;
    const int n = samples.size();
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    const double rms = n ? std::sqrt(sum / n) : 0;
    // An RMS below 1e-6, which is -120 dBFS, returns the default silent reading.
    if (rms < 1e-6)
        return r;
    // For example, a full-scale sine has an RMS of 0.707, which gives about -3 dBFS.
    r.levelDbfs = 20 * std::log10(rms);
    // Hann window, then the strongest bin refined by a parabola through its neighbours.
    std::vector<std::complex<double>> bins(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        bins[std::size_t(i)] = samples[i] * (0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1)));
    fft(bins);
    int peak = 1;
    // Bin 0 (DC) is skipped, and the search stops short of n/2 so that peak+1 stays inside the
    // lower half of the spectrum.
    for (int k = 1; k < n / 2 - 1; ++k)
        if (std::abs(bins[std::size_t(k)]) > std::abs(bins[std::size_t(peak)]))
            peak = k;
    const double a = std::log(std::abs(bins[std::size_t(peak - 1)]) + 1e-12);
    const double b = std::log(std::abs(bins[std::size_t(peak)]) + 1e-12);
    const double c = std::log(std::abs(bins[std::size_t(peak + 1)]) + 1e-12);
    const double denominator = a - 2 * b + c;
    const double offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0;
    // At 48000 Hz with n = 8192 one bin is 5.86 Hz, so peak 85 with offset 0.3 reads
    // 85.3*48000/8192 ≈ 499.8 Hz.
    r.frequencyHz = (peak + offset) * sampleRate / n;
    return r;
}

void AudioMeter::feed(const float *samples, int count, int sampleRate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sampleRate = sampleRate;
    m_lastFedMs = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        m_ring[m_next] = samples[i];
        // Writes wrap around, so a feed longer than kWindow keeps only its last kWindow samples.
        m_next = (m_next + 1) % kWindow;
    }
}

SoundReading AudioMeter::reading() const
{
    QVector<float> ordered;
    int rate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (QDateTime::currentMSecsSinceEpoch() - m_lastFedMs > kStaleMs)
            return SoundReading();
        // m_next points at the oldest sample, so this puts the window in time order.
        ordered = m_ring.mid(m_next) + m_ring.mid(0, m_next);
        rate = m_sampleRate;
    }
    return measure(ordered, rate);
}

void AudioMeter::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ring.fill(0.0f);
}

} // namespace ilive
