// A budget that refills with time: up to `burst` units at once, `perSecond` more every second.
#pragma once

#include <QtGlobal>

class TokenBucket
{
public:
    TokenBucket(double burst, double perSecond) : m_burst(burst), m_perSecond(perSecond), m_tokens(burst) {}

    // Takes `units` if the budget holds them at nowMs; takes nothing otherwise.
    bool take(double units, qint64 nowMs);

private:
    double m_burst;
    double m_perSecond;
    double m_tokens;
    qint64 m_lastMs = -1;
};
