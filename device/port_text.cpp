/*
 * Sorts typed text into a port number, a device path, a refused path or nothing. ParsePortText()
 * trims the text and tries its rules in order, each relying on the earlier ones not having fitted.
 * The helpers work on views into the caller's text; a string is built only for a path result.
 */
#include "port_text.h"

#include <climits>

namespace {

bool IsSpace(char c)
{
    // Spelled out because isspace() follows the locale and is undefined for negative char values,
    // which UTF-8 bytes can be.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// `text` without its first `count` UTF-8 characters; a continuation byte
// that follows no lead byte counts as a character of its own.
std::string_view DropCharacters(std::string_view text, int count)
{
    size_t i = 0;
    for (int n = 0; n < count && i < text.size(); ++n) {
        const bool lead = static_cast<unsigned char>(text[i++]) >= 0xC0;
        while (lead && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(i);
}

// Decimal digits from the start of `text`, saturating.
int Digits(std::string_view text, bool negative)
{
    // Accumulated as a negative number, so INT_MIN fits.
    long long value = 0;
    for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 - (text[i] - '0');
        // Tested after each digit, so the long long stays far from its own limit however many
        // digits follow.
        if (value < INT_MIN)
            return negative ? INT_MIN : INT_MAX;
    }
    if (negative)
        return static_cast<int>(value);
    // INT_MIN passes the loop but has no positive int: "2147483648" gives INT_MAX.
    return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

// Like atoi: white space, one optional sign, digits. `digits` tells whether a
// digit followed the sign.
int ToInt(std::string_view text, bool& digits)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    digits = i < text.size() && IsDigit(text[i]);
    return Digits(text.substr(i), negative);
}

bool AllDigits(std::string_view text)
{
    for (char c : text) {
        if (!IsDigit(c))
            return false;
    }
    return !text.empty();
}

bool IsDeviceName(std::string_view text)
{
    if (text.empty() || !IsLetter(text.front()))
        return false;
    bool digit = false;
    for (char c : text) {
        // With no "/" allowed and a letter first, the name put after "/dev/" stays an entry of
        // that folder.
        if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '-' && c != '.')
            return false;
        digit = digit || IsDigit(c);
    }
    return digit;
}

PortText Number(int number)
{
    return PortText {PortText::Kind::Number, number, {}};
}

}  // namespace

PortText ParsePortText(std::string_view text)
{
    const std::string_view t = Trim(text);
    // White space alone is number 0, not Empty.
    if (t.empty())
        return text.empty() ? PortText {} : Number(0);

    const auto path = [t] {
        // Both callers have seen a "/" in `t`. "/dev/ptmx" leaves "ptmx"; a trailing "/" leaves an
        // empty name.
        const std::string_view last = t.substr(t.find_last_of('/') + 1);
        const bool refused = last == "ptmx" || t.find('\0') != std::string_view::npos;
        return PortText {refused ? PortText::Kind::Refused : PortText::Kind::Path, 0, std::string(t)};
    };
    if (t.front() == '/')
        return path();
    if (AllDigits(t))
        return Number(Digits(t, false));

    bool digits = false;
    const int number = ToInt(DropCharacters(t, 3), digits);
    // A digit found after three characters wins over a slash: "com5/x" is port 5, while "dev/x"
    // leaves "/x" and becomes a path.
    if (!digits && t.find('/') != std::string_view::npos)
        return path();
    // "ttyUSB0" leaves "USB0", no number, so it becomes "/dev/ttyUSB0"; "tty5" never gets here and
    // is port 5.
    if (!digits && IsDeviceName(t))
        return PortText {PortText::Kind::Path, 0, "/dev/" + std::string(t)};
    return Number(number);
}
