#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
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

    // Reads like Read, but first takes the waiting bytes for which `begins`
    // is false off the input and appends them to `dropped` (at most
    // kMaxDiscard of them): bytes that cannot begin what the caller awaits.
    // The first byte read is one `begins` accepts; 0 when none waits. A traced
    // channel records the dropped bytes as discarded, the rest as received.
    // When nothing is dropped it reads exactly as Read does.
    virtual int ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped)
    {
        char* bytes = static_cast<char*>(buffer);
        const std::size_t start = dropped.size();
        while (limit > 0 && dropped.size() - start < static_cast<std::size_t>(kMaxDiscard)) {
            const int got = Read(bytes, limit);
            if (got <= 0)
                return 0;
            int skip = 0;
            while (skip < got && !begins(bytes[skip]))
                ++skip;
            dropped.append(bytes, static_cast<std::size_t>(skip));
            if (skip == got)
                continue;
            const int kept = got - skip;
            std::memmove(bytes, bytes + skip, static_cast<std::size_t>(kept));
            return kept + (kept < limit ? std::max(0, Read(bytes + kept, limit - kept)) : 0);
        }
        return 0;
    }
};
