#pragma once

#include <chrono>
#include <optional>
#include <string>

// What the computer knows of its own clock: whether a time service keeps it
// synchronised and how far off it may be. The unit is set from this clock,
// so a unit set "to the millisecond" is only as right as it is.
struct ComputerClockStatus {
    enum class Sync { Synchronized, Unsynchronized, Unknown };
    Sync sync = Sync::Unknown;
    // Linux: the kernel's bounds (adjtimex maxerror and esterror). Windows:
    // none (the time service gives no bound without administrator rights).
    std::optional<std::chrono::microseconds> maxError;
    std::optional<std::chrono::microseconds> estError;
    // Windows: the time server the time service is set to use, when it is
    // set to use one; empty when unknown.
    std::string source;
};

// The maximum error at and above which the kernel counts its clock as not
// synchronised (its NTP phase limit, 16 s); below it the clock counts as
// synchronised even when STA_UNSYNC is set (which a time daemon may set to
// keep the kernel from writing the hardware clock).
inline constexpr std::chrono::microseconds kUnsyncedMaxError{16'000'000};

// How far off the computer's clock may be before the window warns.
inline constexpr std::chrono::milliseconds kComputerClockWarnAbove{100};

// The computer's clock status from the kernel's figures (Linux): `maxError`
// and `estError` as adjtimex gives them, in microseconds.
ComputerClockStatus StatusFromKernel(long maxErrorUs, long estErrorUs);

// True when the status says the computer's clock is synchronised and may be
// off by no more than `limit`; false when it is not synchronised, may be off
// by more, or when nothing is known.
bool ComputerClockWithin(const ComputerClockStatus& status, std::chrono::microseconds limit);

// True when the window and the command line should warn: not synchronised,
// or synchronised but possibly more than kComputerClockWarnAbove off.
bool ComputerClockDoubtful(const ComputerClockStatus& status);

// A status written as "synchronized:MAX_US[:EST_US]",
// "unsynchronized[:MAX_US[:EST_US]]" or "unknown[:SOURCE]"; nullopt for any
// other text. The programs take one from TIKLO_COMPUTER_CLOCK in place of the
// system's, for tests and demonstrations.
std::optional<ComputerClockStatus> ParseComputerClockStatus(const std::string& text);

// Where the status comes from: the system, or a fixed status in tests.
// Status() is cheap (one system call or a few registry reads), never blocks
// on the network, and is safe to call from any thread.
class CComputerClock {
public:
    virtual ~CComputerClock() = default;
    virtual ComputerClockStatus Status() = 0;

    // The system's own: adjtimex(2) on Linux; on Windows the time service's
    // settings in the registry (Unknown unless it is set not to synchronise).
    static CComputerClock& System();
};

// Always gives the status it was made with.
class CFixedComputerClock final : public CComputerClock {
public:
    explicit CFixedComputerClock(ComputerClockStatus status) : m_status(std::move(status)) {}
    ComputerClockStatus Status() override { return m_status; }

private:
    ComputerClockStatus m_status;
};
