#pragma once

// Where simulated units on pseudo-terminals make themselves known, so that
// tiklo-cli's `ports` and `--all` find them as they find the machine's ports.
//
// A folder of small files, one per running unit: the file's name is the
// unit's process id and a number, its text the unit's device path. A unit
// adds its entry once its terminal is there and removes it when it stops;
// an entry whose process has ended (a unit killed) is stale and left out.

#include <string>
#include <vector>

// The folder the programs use: "tiklo-units" in the user's runtime folder
// (XDG_RUNTIME_DIR), else in the system's temporary folder. Empty when
// neither is known.
std::string DefaultUnitRegistryDir();

class CUnitRegistry {
public:
    // `dir`: the registry's folder (DefaultUnitRegistryDir); empty: nothing
    // is kept or found.
    explicit CUnitRegistry(std::string dir) : m_dir(std::move(dir)) {}

    // Records `devicePath` for the calling process; the folder is made when
    // missing. False when it could not be written.
    bool Add(const std::string& devicePath);
    // Removes what Add recorded for `devicePath` in this process.
    void Remove(const std::string& devicePath);
    // The device paths of the running units (whose process runs and whose
    // device exists), sorted.
    std::vector<std::string> List() const;

private:
    std::string EntryName(const std::string& devicePath) const;

    std::string m_dir;
};
