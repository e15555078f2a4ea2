/*
 * Builds a computer clock status from two kernel figures or from text, and judges one against an
 * error limit. Both judges look first at the sync state, then at the maximum error if there is
 * one. The functions keep no state between calls.
 */
#include "computer_clock.h"

#include <charconv>
#include <vector>

ComputerClockStatus StatusFromKernel(long maxErrorUs, long estErrorUs)
{
    ComputerClockStatus status;
    status.maxError = std::chrono::microseconds(maxErrorUs);
    status.estError = std::chrono::microseconds(estErrorUs);
    // The comparison is strict: 15,999,999 us counts as synchronised, 16,000,000 us does not.
    status.sync = *status.maxError < kUnsyncedMaxError ? ComputerClockStatus::Sync::Synchronized
                                                       : ComputerClockStatus::Sync::Unsynchronized;
    return status;
}

bool ComputerClockWithin(const ComputerClockStatus& status, std::chrono::microseconds limit)
{
    if (status.sync != ComputerClockStatus::Sync::Synchronized)
        return false;
    // A synchronised status that carries no bound passes whatever the limit.
    return !status.maxError || *status.maxError <= limit;
}

bool ComputerClockDoubtful(const ComputerClockStatus& status)
{
    // Unknown is not doubtful, and neither is a bound of exactly 100 ms.
    return status.sync == ComputerClockStatus::Sync::Unsynchronized ||
           (status.sync == ComputerClockStatus::Sync::Synchronized && status.maxError &&
            *status.maxError > kComputerClockWarnAbove);
}

std::optional<ComputerClockStatus> ParseComputerClockStatus(const std::string& text)
{
    std::vector<std::string> parts;
    // Empty parts are kept and there is at least one, so parts[0] exists even for empty text.
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    // A source holding a colon makes three parts and ends as nullopt below.
    if (parts[0] == "unknown" && parts.size() <= 2) {
        ComputerClockStatus status;
        if (parts.size() == 2)
            status.source = parts[1];
        return status;
    }
    const bool synced = parts[0] == "synchronized";
    if ((!synced && parts[0] != "unsynchronized") || parts.size() > 3 || (synced && parts.size() < 2))
        return std::nullopt;
    std::vector<long> figures;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        long value = 0;
        const auto [end, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), value);
        // Rejects an empty figure, overflow, a minus sign and trailing characters such as "12ms".
        if (ec != std::errc() || end != parts[i].data() + parts[i].size() || value < 0)
            return std::nullopt;
        figures.push_back(value);
    }
    ComputerClockStatus status;
    // The word decides, not the figure: "synchronized:20000000" stays synchronised.
    status.sync = synced ? ComputerClockStatus::Sync::Synchronized : ComputerClockStatus::Sync::Unsynchronized;
    if (!figures.empty())
        status.maxError = std::chrono::microseconds(figures[0]);
    if (figures.size() > 1)
        status.estError = std::chrono::microseconds(figures[1]);
    return status;
}
