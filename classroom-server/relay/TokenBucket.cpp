/*
 * Refills the budget by the time since the latest time it has seen, capped at burst, then spends
 * units only if enough remain; an earlier nowMs adds nothing.
 */
#include "TokenBucket.h"

#include <algorithm>

bool TokenBucket::take(double units, qint64 nowMs)
{
    if (m_lastMs >= 0 && nowMs > m_lastMs)
        m_tokens = std::min(m_burst, m_tokens + double(nowMs - m_lastMs) * m_perSecond / 1000.0);
    m_lastMs = std::max(m_lastMs, nowMs);
    if (units > m_tokens)
        return false;
    m_tokens -= units;
    return true;
}
