#pragma once

// The links a unit is met on, as they carry bytes: for the simulated unit on
// its pseudo-terminal and for the tests' units on the fake clock alike. Times
// are durations since any one epoch (a clock's time_since_epoch()).
//
//   - Pty: a pseudo-terminal as it is; every byte at once.
//   - Line: a built-in UART at 19200 baud. The computer's bytes go out at
//     once at line rate; a reply's bytes reach the computer through a
//     receive FIFO that hands them over when `fifoTrigger` of them wait, or
//     four byte times after the last one came.
//   - Adapter: a USB-serial adapter. The computer's bytes leave at the next
//     1-ms USB frame (its phase random) and then go out at line rate; the
//     reply's bytes wait in the adapter until the next tick of its
//     free-running latency timer (`latencyTimer`, its phase random), which
//     hands over all that came by then in one piece.
//   - OwnUsb: a unit with its own USB interface: a line whole at the next
//     USB frame, no line time.

#include "device_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

struct CSimLink {
    enum class Kind { Pty, Line, Adapter, OwnUsb };
    static constexpr std::chrono::nanoseconds kUsbFrame{1'000'000};
    static constexpr int kFifoTimeoutBytes = 4;

    Kind kind = Kind::Line;
    std::chrono::nanoseconds latencyTimer{16'000'000};  // Adapter
    std::chrono::nanoseconds timerPhase{0};             // Adapter: within [0, latencyTimer)
    std::chrono::nanoseconds framePhase{0};             // Adapter, OwnUsb: within [0, kUsbFrame)
    int fifoTrigger = 8;                                // Line

    // Bytes on the wire take their line time.
    bool Paced() const { return kind == Kind::Line || kind == Kind::Adapter; }

    // When bytes the computer writes at `t` start on their way to the unit
    // (through USB: at the next frame after it).
    std::chrono::nanoseconds TxStart(std::chrono::nanoseconds t) const
    {
        if (kind == Kind::Adapter || kind == Kind::OwnUsb)
            return NextTick(t + std::chrono::nanoseconds(1), kUsbFrame, framePhase);
        return t;
    }

    // When the reply bytes that reach the far end of the link at `arrived`
    // (in order) can be read by the computer, each.
    std::vector<std::chrono::nanoseconds> Delivered(const std::vector<std::chrono::nanoseconds>& arrived) const
    {
        std::vector<std::chrono::nanoseconds> out(arrived.size());
        switch (kind) {
        case Kind::Pty:
            return arrived;
        case Kind::OwnUsb:
            for (std::size_t i = 0; i < arrived.size(); ++i)
                out[i] = NextTick(arrived[i] + std::chrono::nanoseconds(1), kUsbFrame, framePhase);
            return out;
        case Kind::Adapter:
            for (std::size_t i = 0; i < arrived.size(); ++i)
                out[i] = NextTick(arrived[i], latencyTimer, timerPhase);
            return out;
        case Kind::Line:
            break;
        }
        // The FIFO: handed over at each trigger level, the rest after the
        // pause that follows the last byte.
        std::size_t from = 0;
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            const bool trigger = static_cast<int>(i + 1 - from) >= std::max(fifoTrigger, 1);
            const bool last = i + 1 == arrived.size();
            if (!trigger && !last)
                continue;
            const std::chrono::nanoseconds at = trigger ? arrived[i] : arrived[i] + kFifoTimeoutBytes * kByteTime;
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      at);
            from = i + 1;
        }
        return out;
    }

    // The first tick of a timer of `period` at `phase` at or after `t`.
    static std::chrono::nanoseconds NextTick(std::chrono::nanoseconds t, std::chrono::nanoseconds period,
                                             std::chrono::nanoseconds phase)
    {
        const auto since = t - phase;
        auto ticks = since / period;
        if (ticks * period < since)
            ++ticks;
        return phase + ticks * period;
    }
};
