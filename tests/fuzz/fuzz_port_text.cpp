// What a user types for a port, read as the port dialog and tiklo-cli read
// it, from arbitrary bytes; then looked up in a port map of two ports.
//
// Properties: no crash; a number or a path, never both, and the kind says
// which; a path is absolute, holds no zero byte and never names the
// pseudo-terminal multiplexer; white space around the text changes nothing;
// the lookup gives a device only for a path or a number the map has.

#include "fuzz_check.h"
#include "port_check.h"
#include "port_text.h"

#include <string>
#include <string_view>

namespace {

bool SameText(const PortText& a, const PortText& b)
{
    return a.kind == b.kind && a.number == b.number && a.path == b.path;
}

const CPortMap& TwoPorts()
{
    static const CPortMap map = [] {
        CPortMap m;
        m.SetSystemPorts({{0, "/dev/ttyUSB0", ""}, {0, "/dev/ttyS0", ""}});
        return m;
    }();
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PortText typed = ParsePortText(text);

    switch (typed.kind) {
    case PortText::Kind::Empty:
        FUZZ_CHECK(text.empty());
        FUZZ_CHECK(typed.number == 0 && typed.path.empty());
        break;
    case PortText::Kind::Number:
        FUZZ_CHECK(typed.path.empty());
        break;
    case PortText::Kind::Path: {
        FUZZ_CHECK(typed.number == 0);
        FUZZ_CHECK(typed.path.find('/') != std::string::npos);
        FUZZ_CHECK(typed.path.find('\0') == std::string::npos);
        const std::string_view last = std::string_view(typed.path).substr(typed.path.find_last_of('/') + 1);
        FUZZ_CHECK(last != "ptmx");
        break;
    }
    case PortText::Kind::Refused:
        FUZZ_CHECK(typed.number == 0);
        FUZZ_CHECK(typed.path.find('/') != std::string::npos);
        break;
    }

    if (!text.empty()) {
        const std::string padded = " \t" + std::string(text) + "\r\n";
        FUZZ_CHECK(SameText(ParsePortText(padded), typed));
    }

    const CPortStatus status = ResolvePortText(typed, TwoPorts());
    switch (typed.kind) {
    case PortText::Kind::Number:
        FUZZ_CHECK(status.Usable() == (typed.number == 1 || typed.number == 2));
        FUZZ_CHECK(status.path == (typed.number == 1 ? "/dev/ttyUSB0" : typed.number == 2 ? "/dev/ttyS0" : ""));
        break;
    case PortText::Kind::Path:
        // A relative path is made absolute.
        FUZZ_CHECK(status.Usable() && (status.path == typed.path || typed.path.front() != '/'));
        break;
    case PortText::Kind::Empty:
    case PortText::Kind::Refused:
        FUZZ_CHECK(!status.Usable());
        break;
    }
    return 0;
}
