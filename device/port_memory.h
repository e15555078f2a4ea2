#pragma once

#include <string>

// The port on which a unit last answered, kept between runs in the user's
// settings (QSettings: organisation "Tiklo", application "tiklo", key
// "port/last"), shared by every Tiklo program of the user. Needs a
// QCoreApplication only for the default location.
class CPortMemory {
public:
    // The user's settings.
    CPortMemory() = default;
    // A settings file of its own (INI format); for tests.
    explicit CPortMemory(std::string settingsFile) : m_file(std::move(settingsFile)) {}

    // The remembered device path; empty when none.
    std::string Load() const;
    // Remembers `devicePath`, under its stable name when it has one.
    void Store(const std::string& devicePath) const;

private:
    std::string m_file;
};

// The name of `devicePath` that survives replugging: the entry of `byIdDir`
// (udev's /dev/serial/by-id) that leads to the same device. A path that is
// itself a symbolic link was chosen by someone and is kept as it is, as is a
// device with no such entry.
std::string StableName(const std::string& devicePath, const std::string& byIdDir = "/dev/serial/by-id");
