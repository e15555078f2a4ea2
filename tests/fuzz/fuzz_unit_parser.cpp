// The simulated unit's line handling under arbitrary input, as any program
// may write it to the unit's pty: in chunks of any size, with the replies read
// or left waiting. Input: one byte that seeds the choice of chunk sizes and of
// when replies are read, then the bytes written to the unit.
//
// Properties: no crash; the unit holds no more than its limits; it refuses
// input only while replies wait to be read; and whatever came before, a line
// end and "R\n" are answered with "0\n".

#include "fuzz_check.h"
#include "sim_unit.h"

#include <string>
#include <string_view>

namespace {

// Small deterministic choices from the seed byte.
class CChoices {
public:
    explicit CChoices(std::uint8_t seed) : m_state(0x9e3779b9u ^ seed) {}
    std::uint32_t Next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

private:
    std::uint32_t m_state;
};

void CheckLimits(const CSimUnit& unit)
{
    const CSimUnit::Backlog b = unit.CurrentBacklog();
    FUZZ_CHECK(b.inputBytes <= CSimUnit::kMaxInputBacklog);
    FUZZ_CHECK(b.pendingLines <= b.inputBytes);
    FUZZ_CHECK(b.outputBytes <= CSimUnit::kMaxOutputBytes + kTimestampReplyLength);
    FUZZ_CHECK(b.logEvents <= CSimUnit::kMaxLogEvents);
}

// Writes all of `bytes` as a client would: when the unit refuses more, the
// client reads the replies and tries again. Returns what was read.
std::string WriteAll(CSimUnit& unit, std::string_view bytes, CChoices& choices)
{
    std::string replies;
    while (!bytes.empty()) {
        const std::size_t chunk = choices.Next() % 4 == 0 ? bytes.size() : 1 + choices.Next() % 64;
        const std::size_t offered = chunk < bytes.size() ? chunk : bytes.size();
        const std::size_t taken = unit.Offer(bytes.substr(0, offered));
        FUZZ_CHECK(taken <= offered);
        bytes.remove_prefix(taken);
        CheckLimits(unit);
        if (taken == 0 || choices.Next() % 3 == 0) {
            const std::string out = unit.TakeOutput();
            FUZZ_CHECK(taken != 0 || !out.empty());  // refused only while replies wait
            replies += out;
        }
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput input(data, size);
    CChoices choices(input.Byte());
    std::size_t count = input.Left();
    const std::string_view bytes(input.Bytes(count), count);

    CSimUnit unit;
    WriteAll(unit, bytes, choices);
    std::string after = WriteAll(unit, "\nR\n", choices);
    after += unit.TakeOutput();
    FUZZ_CHECK(std::string_view(after).ends_with("0\n"));
    FUZZ_CHECK(unit.CurrentBacklog().outputBytes == 0);
    CheckLimits(unit);
    return 0;
}
