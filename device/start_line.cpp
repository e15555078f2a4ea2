#include "start_line.h"

#include <system_error>
#include <thread>
#include <vector>

void CStartLine::Arrive()
{
    std::unique_lock lock(m_mutex);
    CountDown(lock);
    m_gone.wait(lock, [this] { return m_open; });
}

void CStartLine::Leave()
{
    std::unique_lock lock(m_mutex);
    CountDown(lock);
}

void CStartLine::CountDown(std::unique_lock<std::mutex>& lock)
{
    if (m_open || --m_waiting > 0)
        return;
    // The last one in: too late in the second, the links would not all meet
    // its edge; the next second's start is early enough for all.
    lock.unlock();
    const CWaitClock::LocalTime now = m_clock.LocalAt(m_clock.Now());
    const auto into = now - std::chrono::floor<std::chrono::seconds>(now);
    if (into > kLatestStart)
        m_clock.WaitUntilLocal(std::chrono::ceil<std::chrono::seconds>(now), std::chrono::seconds(1));
    lock.lock();
    m_open = true;
    m_gone.notify_all();
}

void RunOnUnitsTogether(int count, CWaitClock& clock, const std::function<void(int index, CStartLineSeat& seat)>& run)
{
    const auto line = std::make_shared<CStartLine>(count, clock);
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    int started = 0;
    try {
        for (; started < count; ++started) {
            threads.emplace_back([&run, line, i = started] {
                CStartLineSeat seat(line);
                run(i, seat);
            });
        }
    } catch (const std::system_error&) {
        // No thread to spare: the rest leave the line and run here, after.
        for (int i = started; i < count; ++i)
            line->Leave();
    }
    threads.clear();
    for (int i = started; i < count; ++i) {
        CStartLineSeat alone;
        run(i, alone);
    }
}
