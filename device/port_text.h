#pragma once

#include <string>
#include <string_view>

// What a user typed for a port: a port number or a device path, never both.
struct PortText {
    enum class Kind {
        Empty,    // nothing typed: nothing is to be done
        Number,   // `number` is a port number of the port map (it may not exist)
        Path,     // `path` names a device (as typed: relative to the current
                  // folder unless it starts with "/"); it gets a number only
                  // once it has opened
        Refused   // `path` names something that is never a serial port (/dev/ptmx)
    };
    Kind kind = Kind::Empty;
    int number = 0;
    std::string path;
};

// Reads a typed port. A pure function of the text; any bytes are accepted.
// Leading and trailing white space is ignored, then the first rule that fits
// decides:
//  1. starts with "/": a device path as typed; one whose last component is
//     "ptmx" (the pseudo-terminal multiplexer, a new terminal on every open)
//     or that holds a zero byte is refused;
//  2. only digits ("2"): that port number;
//  3. after its first three characters, whatever they are ("com5", "COM5",
//     "abc5", "com 5", "com-3"), a number: white space, at most one sign and a
//     digit; the number is read up to the first non-digit ("com5x" is 5);
//  4. holds a "/" anywhere: a path relative to the current folder
//     ("./unit", "dev/x"), refused as in rule 1;
//  5. a device name without its folder ("ttyUSB0", "ttyS0", "rfcomm0"): a
//     letter, then only letters, digits, "_", "-" and ".", with at least one
//     digit: that name under /dev;
//  6. anything else: the number 0 (no port has it); a caller names such a
//     port by the text typed.
// Characters are counted as UTF-8 characters; numbers saturate at the int range.
PortText ParsePortText(std::string_view text);
