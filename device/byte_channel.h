#pragma once

#include <chrono>
#include <string>

// What the device protocol needs of a link: the serial link implements it on a
// tty; tests implement it in-process on a fake clock.
class CByteChannel {
public:
    enum class WaitResult {
        Readable,  // input is pending (or may be: a signal woke the wait)
        TimedOut,  // the timeout passed with no input
        Gone       // closed, or the device has vanished: waiting on it is pointless
    };

    virtual ~CByteChannel() = default;

    virtual bool IsOpen() const = 0;

    // Writes `length` bytes; returns `length` when open and length > 0, else 0.
    // Write failures are not reported.
    virtual int Send(const void* data, int length) = 0;

    // Bytes received and not yet read; 0 when closed or the device is gone.
    virtual int BytesWaiting() = 0;

    // Reads min(limit, BytesWaiting()) bytes into `buffer` and returns the count.
    // Never terminates the buffer; bytes beyond `limit` stay queued.
    virtual int Read(void* buffer, int limit) = 0;

    // Blocks until input is pending or `timeout` has passed. Returns Gone at
    // once when there is nothing to wait on, so callers must not loop on it
    // without a sleep of their own.
    virtual WaitResult WaitReadable(std::chrono::nanoseconds timeout) = 0;

    // Takes every byte waiting off the input and drops it: bytes no exchange
    // asked for (line noise, a banner, what follows a reply's line end).
    // Returns them; a traced channel records them as discarded. Takes at most
    // kMaxDiscard bytes, so a line that never stops talking cannot hold it.
    static constexpr int kMaxDiscard = 16 * 1024;
    virtual std::string Discard()
    {
        std::string dropped;
        char buffer[256];
        while (dropped.size() < static_cast<size_t>(kMaxDiscard)) {
            const int got = Read(buffer, static_cast<int>(sizeof buffer));
            if (got <= 0)
                break;
            dropped.append(buffer, static_cast<size_t>(got));
        }
        return dropped;
    }
};
