// Failed sign-ins counted per login name: after too many within a few minutes the name is
// refused for a while, each lock twice as long as the one before, up to a cap. Thread-safe.
#pragma once

#include <QHash>
#include <QString>

#include <mutex>

class SignInThrottle
{
public:
    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kWindowMs = 5 * 60 * 1000;
    // After a quiet hour a name starts again from the first lock length.
    static constexpr qint64 kForgetMs = 60 * 60 * 1000;
    static constexpr int kMaxDoublings = 5;

    explicit SignInThrottle(qint64 firstLockMs) : m_firstLockMs(firstLockMs) {}

    // How much longer the name is refused, 0 when it may try.
    qint64 lockedFor(const QString &loginId, qint64 now);
    // An attempt counts as failed until succeeded() says otherwise, so attempts made at once
    // cannot slip past the limit. False when the name is locked; *lockStarted receives the
    // length of the lock this attempt starts (0 for none).
    bool tryAttempt(const QString &loginId, qint64 now, qint64 *lockStarted);
    void succeeded(const QString &loginId);

private:
    struct Entry {
        int failures = 0;
        qint64 firstFailureMs = 0;
        qint64 lastFailureMs = 0;
        qint64 lockedUntilMs = 0;
        int locks = 0;
    };
    void prune(qint64 now);

    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    qint64 m_firstLockMs;
};
