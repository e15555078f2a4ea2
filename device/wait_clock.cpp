#include "wait_clock.h"

#include <thread>

namespace {

class CSteadyWaitClock final : public CWaitClock {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void SleepFor(Clock::duration d) override
    {
        if (d > Clock::duration::zero())
            std::this_thread::sleep_for(d);
    }
};

}  // namespace

CWaitClock& CWaitClock::Monotonic()
{
    static CSteadyWaitClock clock;
    return clock;
}
