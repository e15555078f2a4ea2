#pragma once

// Properties checked by the fuzzers. A failed check aborts, which libFuzzer
// reports as a crash and saves the input that caused it. Unlike assert(), it
// stays on in optimised builds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] inline void FuzzCheckFailed(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void(0) : FuzzCheckFailed(#condition, __FILE__, __LINE__))

// Reads a fuzzer's input front to back; past its end every value is zero.
class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_size == 0; }
    std::size_t Left() const { return m_size; }

    std::uint8_t Byte()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    std::uint16_t U16()
    {
        const unsigned high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    // Up to `count` bytes (fewer at the end of the input).
    const char* Bytes(std::size_t& count)
    {
        count = count < m_size ? count : m_size;
        const char* bytes = reinterpret_cast<const char*>(m_data);
        m_data += count;
        m_size -= count;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};
