/*
 * Reads the kernel's clock error figures and passes them to StatusFromKernel, through one clock
 * object shared by the process.
 */
#include "computer_clock.h"

#include <sys/timex.h>

namespace {

class CKernelClock final : public CComputerClock {
public:
    ComputerClockStatus Status() override
    {
        // modes 0: reads, changes nothing, needs no privilege.
        timex tx{};
        // An unsynchronised clock is reported by a positive result, not -1, so its figures are
        // still passed on.
        if (::ntp_adjtime(&tx) == -1)
            return {};
        return StatusFromKernel(tx.maxerror, tx.esterror);
    }
};

}  // namespace

CComputerClock& CComputerClock::System()
{
    static CKernelClock clock;
    return clock;
}
