#pragma once

// Several units set on one second's edge. Each unit's job runs on a thread of
// its own (one link per thread) and waits at a start line just before its
// clock is set; once every unit has arrived there, or has left because its
// job failed before, all go on at once and each aims at the next edge it can
// meet, the same edge for all (see CStartLine::Arrive).

#include "wait_clock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class CStartLine {
public:
    // The line lets all go only this far into a second: a set-clock send
    // starts the link's delay before its edge, so every link that takes less
    // than the rest of the second meets the same next edge.
    static constexpr std::chrono::milliseconds kLatestStart{500};

    // `runners` arrive or leave; `clock` is the computer's clock the sets
    // are aimed on. Thread-safe; must outlive every seat on it.
    CStartLine(int runners, CWaitClock& clock) : m_waiting(runners), m_clock(clock) {}

    // Blocks until every runner has arrived or left. The last to come, when
    // the computer's clock is past kLatestStart into its second, first waits
    // for the next second to begin (up to 0.5 s), then lets all go.
    void Arrive();
    // A runner that will not arrive (its job ended before its set) lets the
    // others go without it. Never blocks.
    void Leave();

private:
    void CountDown(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_gone;
    int m_waiting;
    bool m_open = false;
    CWaitClock& m_clock;
};

// One runner's place on a line: arrives once, and leaves when it dies
// without having arrived, so that a failing runner never holds the others.
// A seat without a line does nothing.
class CStartLineSeat {
public:
    explicit CStartLineSeat(std::shared_ptr<CStartLine> line = {}) : m_line(std::move(line)) {}
    ~CStartLineSeat() { Leave(); }
    CStartLineSeat(CStartLineSeat&& other) noexcept = default;
    CStartLineSeat& operator=(CStartLineSeat&&) = delete;
    CStartLineSeat(const CStartLineSeat&) = delete;
    CStartLineSeat& operator=(const CStartLineSeat&) = delete;

    // Waits at the line (the first call only).
    void Arrive()
    {
        if (auto line = std::exchange(m_line, nullptr))
            line->Arrive();
    }
    void Leave()
    {
        if (auto line = std::exchange(m_line, nullptr))
            line->Leave();
    }

private:
    std::shared_ptr<CStartLine> m_line;
};

// Runs `run(index, seat)` for every index below `count`, each on a thread of
// its own, all seated on one start line, and returns when all have ended. A
// runner that sets a clock calls seat.Arrive() just before; one that fails
// first just returns.
void RunOnUnitsTogether(int count, CWaitClock& clock, const std::function<void(int index, CStartLineSeat& seat)>& run);
