#pragma once

#include <sys/types.h>

// Owns one file descriptor and closes it on every path. Move-only.
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) noexcept : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept;
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }
    int Release() noexcept;
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// True for the pseudo-terminal multiplexer (/dev/ptmx): every open of it makes
// a new terminal, so it is never a serial port.
bool IsPtyMultiplexer(dev_t device);

