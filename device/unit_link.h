#pragma once

#include "byte_channel.h"
#include "link_delay.h"
#include "serial_link.h"
#include "unit_jobs.h"
#include "wait_clock.h"

#include <memory>
#include <string>

class CWireTrace;

// Passes everything on and keeps the last command sent and what was read
// after it, to say what went wrong and to show a reply's raw text. Dropped
// bytes are no part of a reply and are not kept.
class CRecordingChannel final : public CByteChannel {
public:
    explicit CRecordingChannel(CByteChannel& inner) : m_inner(inner) {}

    bool IsOpen() const override { return m_inner.IsOpen(); }
    int Send(const void* data, int length) override;
    int BytesWaiting() override { return m_inner.BytesWaiting(); }
    int Read(void* buffer, int limit) override;
    WaitResult WaitReadable(std::chrono::nanoseconds timeout) override { return m_inner.WaitReadable(timeout); }
    std::string Discard() override { return m_inner.Discard(); }
    int ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped) override;

    // The last command as sent, and the bytes read since (empty: no reply).
    const std::string& LastSent() const { return m_sent; }
    const std::string& LastRead() const { return m_read; }

private:
    CByteChannel& m_inner;
    std::string m_sent;
    std::string m_read;
};

// One unit's link and everything kept beside it: the serial link, the wire
// trace over it (when one is given), the last exchange, and the timing the
// exchanges teach (UnitLinkState). The channels are stacked as
//
//     Channel() = timing -> recording -> Wire() = trace -> Serial()
//
// so that every exchange a job makes through Channel() is timed, recorded and
// traced, while bytes dropped outside an exchange (Wire().Discard()) are only
// traced. Used on one thread at a time; not copyable.
class CUnitLink {
public:
    // `clock` times the exchanges; `trace`, when not null, records every
    // line and must outlive the link (or the next SetTrace).
    explicit CUnitLink(CWaitClock& clock, CWireTrace* trace = nullptr);
    ~CUnitLink();
    CUnitLink(const CUnitLink&) = delete;
    CUnitLink& operator=(const CUnitLink&) = delete;

    // Traces into `trace` from now on (null: no trace). Not during an exchange.
    void SetTrace(CWireTrace* trace);

    CSerialLink& Serial() { return m_serial; }
    const CSerialLink& Serial() const { return m_serial; }
    // What the jobs talk through.
    CByteChannel& Channel() { return *m_timed; }
    // The link as the trace sees it, without the timing and the recording.
    CByteChannel& Wire();
    UnitLinkState& State() { return m_state; }
    const UnitLinkState& State() const { return m_state; }
    const CRecordingChannel& Last() const { return *m_recorder; }

    // A new link (another open of the port, another unit): what was learnt
    // of the old one's timing and clock is dropped. A delay stated by hand
    // stays.
    void Forget();

private:
    void Build();

    CWaitClock& m_clock;
    CWireTrace* m_trace = nullptr;
    CSerialLink m_serial;
    std::unique_ptr<CByteChannel> m_traced;  // over m_serial while tracing
    std::unique_ptr<CRecordingChannel> m_recorder;
    UnitLinkState m_state;
    std::unique_ptr<CLinkTimingChannel> m_timed;
};
