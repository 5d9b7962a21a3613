/*
 * Counts sign-in attempts per login name in a hash guarded by one mutex. tryAttempt counts every
 * attempt as a failure up front and succeeded() erases the name's entry, so only attempts that
 * never succeed add up to a lock. prune bounds the table when many names appear.
 */
#include "SignInThrottle.h"

namespace
{

// Names guessed at random must not grow the table without end.
constexpr int kPruneAbove = 10000;
// Above kPruneAbove entries each attempt first drops stale names; only above kHardCap are unlocked
// names with recent failures dropped too.
constexpr int kHardCap = 100000;

} // namespace

qint64 SignInThrottle::lockedFor(const QString &loginId, qint64 now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.constFind(loginId);
    return it == m_entries.constEnd() ? 0 : qMax<qint64>(0, it->lockedUntilMs - now);
}

bool SignInThrottle::tryAttempt(const QString &loginId, qint64 now, qint64 *lockStarted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *lockStarted = 0;
    if (m_entries.size() > kPruneAbove)
        prune(now);
    // An unseen name gets a zeroed entry, which passes every check below and starts a fresh
    // window.
    Entry &entry = m_entries[loginId];
    if (entry.lockedUntilMs > now)
        return false;
    if (now - entry.lastFailureMs > kForgetMs)
        entry.locks = 0;
    if (now - entry.firstFailureMs > kWindowMs) {
        entry.failures = 0;
        entry.firstFailureMs = now;
    }
    entry.lastFailureMs = now;
    if (++entry.failures < kMaxFailures)
        return true;
    *lockStarted = m_firstLockMs << qMin(entry.locks, kMaxDoublings);
    entry.lockedUntilMs = now + *lockStarted;
    entry.failures = 0;
    ++entry.locks;
    return true;
}

void SignInThrottle::succeeded(const QString &loginId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.remove(loginId);
}

void SignInThrottle::prune(qint64 now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Stale means not locked now and no failure within the window; erasing such an entry also
        // drops its lock count.
        const bool stale = it->lockedUntilMs < now && now - it->lastFailureMs > kWindowMs;
        it = stale ? m_entries.erase(it) : std::next(it);
    }
    // Under a flood of fresh names, keep only those locked out.
    for (auto it = m_entries.begin(); m_entries.size() > kHardCap && it != m_entries.end();)
        it = it->lockedUntilMs < now ? m_entries.erase(it) : std::next(it);
}
