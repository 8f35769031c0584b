/*
 * Measures milliseconds since construction or the last restart, reading the time through m_clock,
 * which the caller supplies.
 */
#include "platform/ElapsedTimer.h"

#include <ctime>
#include <utility>

uint64_t ElapsedTimer::monotonicMilliseconds()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Parts of a millisecond are dropped: 2 s and 5999999 ns give 2005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ElapsedTimer::ElapsedTimer(uint64_t intervalMs, Clock clock)
    : m_clock(std::move(clock)), m_interval(intervalMs), m_start(m_clock())
{
}

bool ElapsedTimer::isElapsed() const
{
    return elapsed() >= m_interval;
}

uint64_t ElapsedTimer::elapsed() const
{
    const uint64_t now = m_clock();
    // A clock that steps back gives 0, where the unsigned subtraction would wrap to a huge value.
    return now > m_start ? now - m_start : 0;
}

void ElapsedTimer::restart()
{
    m_start = m_clock();
}
