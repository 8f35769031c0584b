#ifndef PLATFORM_ELAPSEDTIMER_H
#define PLATFORM_ELAPSEDTIMER_H

#include <cstdint>
#include <functional>

// Tells whether an interval has passed since the timer was made or last restarted.
// Time comes from a monotonic clock, so changes of the wall clock (by the user, NTP or
// daylight saving) never shorten or stretch an interval. Tests inject their own clock.
class ElapsedTimer
{
public:
    // Milliseconds from an arbitrary fixed start; must never go backwards.
    using Clock = std::function<uint64_t()>;

    // CLOCK_MONOTONIC in milliseconds.
    static uint64_t monotonicMilliseconds();

    explicit ElapsedTimer(uint64_t intervalMs, Clock clock = &ElapsedTimer::monotonicMilliseconds);

    // now - start >= interval.
    bool isElapsed() const;
    // Milliseconds since the start (0 when the clock reads earlier than the start).
    uint64_t elapsed() const;
    void restart();

    uint64_t interval() const { return m_interval; }
    void setInterval(uint64_t intervalMs) { m_interval = intervalMs; }

private:
    Clock m_clock;
    uint64_t m_interval;
    uint64_t m_start;
};

#endif
