/*
 * Builds the stack of channels over one serial port and keeps what passes through it. Commands go
 * down through timing, recording and the optional trace, and replies come back the same way. The
 * stack is rebuilt whenever the trace changes.
 */
#include "unit_link.h"

#include "wire_trace.h"

#include <algorithm>

int CRecordingChannel::Send(const void* data, int length)
{
    const int sent = m_inner.Send(data, length);
    // Only the bytes the inner channel took are kept: 5 of 20 sent keeps 5, and a negative result
    // keeps none. Clearing the read bytes starts the record of a new reply.
    m_sent.assign(static_cast<const char*>(data), static_cast<std::size_t>(std::max(sent, 0)));
    m_read.clear();
    return sent;
}

int CRecordingChannel::Read(void* buffer, int limit)
{
    const int got = m_inner.Read(buffer, limit);
    m_read.append(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(got, 0)));
    return got;
}

int CRecordingChannel::ReadFrom(bool (*begins)(char), void* buffer, int limit, std::string& dropped)
{
    const int got = m_inner.ReadFrom(begins, buffer, limit, dropped);
    m_read.append(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(got, 0)));
    return got;
}

CUnitLink::CUnitLink(CWaitClock& clock, CWireTrace* trace) : m_clock(clock), m_trace(trace)
{
    Build();
}

CUnitLink::~CUnitLink() = default;

void CUnitLink::SetTrace(CWireTrace* trace)
{
    m_trace = trace;
    Build();
}

CByteChannel& CUnitLink::Wire()
{
    return m_traced ? *m_traced : static_cast<CByteChannel&>(m_serial);
}

void CUnitLink::Build()
{
    // Each layer refers to the one below, so they are taken down from the top. The learnt state is
    // not touched and survives a change of trace.
    m_timed.reset();
    m_recorder.reset();
    m_traced = m_trace ? std::make_unique<CTracedChannel>(m_serial, *m_trace) : nullptr;
    m_recorder = std::make_unique<CRecordingChannel>(Wire());
    m_timed = std::make_unique<CLinkTimingChannel>(*m_recorder, m_state.delay, m_clock);
    if (m_trace) {
        CWireTrace* trace = m_trace;
        m_timed->OnKindChanged([trace](LinkKind kind, bool heldBack) {
            trace->Note(std::string("link: ") + LinkKindName(kind) + (heldBack ? ", replies held back" : ""));
        });
    }
}

void CUnitLink::Forget()
{
    const std::optional<std::chrono::nanoseconds> manual = m_state.delay.ManualDelay();
    // Assigned in place, because the timing channel holds a reference to this delay.
    m_state = UnitLinkState{};
    m_state.delay.SetManualDelay(manual);
}
