#pragma once

#include "device_protocol.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fault the simulated unit applies to matching commands.
struct CSimFault {
    enum class Kind {
        NoReply,      // the command is taken but not answered
        Delay,        // the reply starts `delay` later
        Extra,        // `extra` is sent right after the reply
        Split,        // the reply is sent as two parts, `delay` apart, cut at `splitAt`
        NonDigit,     // timestamp replies carry 'x' in every digit position
        InvalidDate,  // timestamp replies report 31.02.2005 (time as usual)
        HangUp        // the device vanishes instead of answering (the pty is closed)
    };
    Kind kind = Kind::NoReply;
    // Applies to commands whose text starts with this ("" = every command)...
    std::string match;
    // ...counted from this many received commands on (0 = from the first one).
    int fromCommand = 0;
    std::chrono::milliseconds delay{0};
    std::string extra;
    int splitAt = 1;
};

// One entry of the wire log: what the unit received (a complete line, with its
// line feed) or sent (a whole reply, including fault bytes).
struct CSimWireEvent {
    enum class Dir { Received, Sent };
    Dir dir = Dir::Received;
    std::chrono::steady_clock::time_point at;  // arrival of the last byte / start of sending
    std::string bytes;
};

// The timer unit, simulated on a pseudo-terminal pair.
//
// Start() opens the pair (both ends raw) and answers on a thread of its own
// until Stop() or destruction: "R\n" -> "0\n"; set clock -> "1\n" and the
// clock runs on from that value; set start n -> "1\n"; get start n -> slot n
// and "\n"; get clock -> the clock and "\n". Lines that are no valid command
// get no reply. Clients open DevicePath() like any serial port. Paced mode
// holds both directions to 19200 baud 8N1 line time, as on the real cable.
// All methods are thread-safe.
class CSimUnit {
public:
    struct Options {
        bool paced = false;
    };

    CSimUnit();
    explicit CSimUnit(Options options);
    ~CSimUnit();
    CSimUnit(const CSimUnit&) = delete;
    CSimUnit& operator=(const CSimUnit&) = delete;

    // Creates the pty and starts answering; false when no pty could be made.
    bool Start();
    void Stop();

    // The slave side, e.g. /dev/pts/7; empty before Start().
    std::string DevicePath() const;

    void AddFault(const CSimFault& fault);
    void ClearFaults();

    // Slots start at 01.01.2027 with hours 06..12; the clock starts at the
    // computer's local time.
    DeviceTimestamp Slot(int slot) const;
    void SetSlot(int slot, const DeviceTimestamp& ts);
    DeviceTimestamp Clock() const;
    void SetClock(const DeviceTimestamp& ts);

    std::vector<CSimWireEvent> WireLog() const;
    void ClearWireLog();
    // Commands received so far (including those not answered).
    int CommandCount() const;
    // True once a HangUp fault has closed the device.
    bool HungUp() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Renders a wire log as a reviewable text: one line per event, "> " for bytes
// the unit received, "< " for bytes it sent, with \n and other control bytes
// escaped. Times are left out so that the text compares across runs.
std::string FormatWireLog(const std::vector<CSimWireEvent>& log);
