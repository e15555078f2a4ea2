// tiklo-unit: the simulated timer unit as a program of its own, for trying the
// application or a serial terminal without the hardware.

#include "sim_unit.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: tiklo-unit [OPTION]...\n"
    "Simulates the timer unit on a pseudo-terminal. Prints the device path as the\n"
    "first line on standard output, then answers on it until SIGINT, SIGTERM or\n"
    "SIGHUP.\n"
    "\n"
    "  --link PATH        also make PATH a symbolic link to the device; an existing\n"
    "                     symbolic link is replaced, any other file is refused.\n"
    "                     The link is removed on exit.\n"
    "  --link-kind KIND   the link the unit is met on: paced (the default: both\n"
    "                     directions held to the line time of 19200 baud 8N1, as\n"
    "                     on the cable), fast (every line delivered at once, as\n"
    "                     by a unit with its own USB interface) or jitter (paced,\n"
    "                     and each reply starts a random 0 to 5 ms late)\n"
    "  --unpaced          the same as --link-kind fast\n"
    "  --log              print every line received (>) and reply sent (<) on\n"
    "                     standard error, with the time since start in seconds\n"
    "  --clock-offset MS  start the unit's clock MS milliseconds ahead of the\n"
    "                     computer's local time (behind when negative); fractions\n"
    "                     are kept, e.g. 437 or -1250.5\n"
    "  --drift PPM        let the unit's clock run PPM parts per million fast\n"
    "                     (slow when negative), e.g. 20 or -3.5\n"
    "  -h, --help         show this help\n"
    "\n"
    "Faults. Each of these options adds one fault; several may be combined.\n"
    "  --no-reply         take the command but do not answer\n"
    "  --delay MS         start the reply MS milliseconds late\n"
    "  --extra TEXT       send TEXT right after the reply\n"
    "  --split AT:MS      send the reply in two parts, cut after byte AT,\n"
    "                     MS milliseconds apart\n"
    "  --non-digit        put 'x' in every digit position of timestamp replies\n"
    "  --invalid-date     timestamp replies report the date 31.02.2005\n"
    "  --hang-up-after N  the device vanishes on received line N (0 = the first),\n"
    "                     instead of answering it\n"
    "A fault applies to every received line from the first on, unless refined by\n"
    "these, which change the fault given last before them:\n"
    "  --match PREFIX     only lines that start with PREFIX (e.g. \"GS 3\")\n"
    "  --from N           only from received line N on (0 = the first; empty\n"
    "                     lines are not counted)\n"
    "TEXT and PREFIX understand the escapes \\n \\r \\t \\\\ and \\xHH.\n"
    "\n"
    "Example: tiklo-unit --link /tmp/unit --extra '1\\n' --match SA --from 3\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tiklo-unit: %s\nTry 'tiklo-unit --help'.\n", message.c_str());
    return 2;
}

bool ParseInt(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool ParseDecimal(const char* text, double low, double high, double& out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

bool Unescape(const std::string& in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size())
            return false;
        switch (in[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            const std::string hex = in.substr(i + 1, 2);
            long v = 0;
            char* end = nullptr;
            v = hex.size() == 2 ? std::strtol(hex.c_str(), &end, 16) : -1;
            if (v < 0 || end != hex.c_str() + 2)
                return false;
            out += static_cast<char>(v);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

struct Config {
    std::string link;
    CSimUnit::LinkKind linkKind = CSimUnit::LinkKind::Paced;
    bool log = false;
    std::chrono::nanoseconds clockOffset{0};
    double driftPpm = 0;
    std::vector<CSimFault> faults;
};

// Returns -1 to go on, else the exit code.
int ParseArguments(int argc, char** argv, Config& config)
{
    const auto value = [&](int& i) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        CSimFault fault;
        long n = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--link") {
            const char* v = value(i);
            if (!v || !*v)
                return UsageError("--link needs a path");
            config.link = v;
            continue;
        } else if (arg == "--unpaced") {
            config.linkKind = CSimUnit::LinkKind::Fast;
            continue;
        } else if (arg == "--link-kind") {
            const char* v = value(i);
            const std::string kind = v ? v : "";
            if (kind == "paced")
                config.linkKind = CSimUnit::LinkKind::Paced;
            else if (kind == "fast")
                config.linkKind = CSimUnit::LinkKind::Fast;
            else if (kind == "jitter")
                config.linkKind = CSimUnit::LinkKind::Jitter;
            else
                return UsageError("--link-kind needs paced, fast or jitter");
            continue;
        } else if (arg == "--log") {
            config.log = true;
            continue;
        } else if (arg == "--clock-offset") {
            // Up to about 100 years either way.
            const char* v = value(i);
            double ms = 0;
            if (!v || !ParseDecimal(v, -3.2e12, 3.2e12, ms))
                return UsageError("--clock-offset needs milliseconds, e.g. 437 or -1250");
            config.clockOffset = std::chrono::nanoseconds(std::llround(ms * 1e6));
            continue;
        } else if (arg == "--drift") {
            const char* v = value(i);
            if (!v || !ParseDecimal(v, -100000, 100000, config.driftPpm))
                return UsageError("--drift needs parts per million between -100000 and 100000");
            continue;
        } else if (arg == "--match" || arg == "--from") {
            const char* v = value(i);
            if (config.faults.empty())
                return UsageError(arg + " must follow a fault option");
            if (!v)
                return UsageError(arg + " needs a value");
            if (arg == "--match" && !Unescape(v, config.faults.back().match))
                return UsageError("bad escape in --match " + std::string(v));
            if (arg == "--from") {
                if (!ParseInt(v, 0, 1000000000, n))
                    return UsageError("--from needs a line number (0 or more)");
                config.faults.back().fromCommand = static_cast<int>(n);
            }
            continue;
        } else if (arg == "--no-reply") {
            fault.kind = CSimFault::Kind::NoReply;
        } else if (arg == "--delay") {
            const char* v = value(i);
            if (!v || !ParseInt(v, 0, 3600000, n))
                return UsageError("--delay needs milliseconds");
            fault.kind = CSimFault::Kind::Delay;
            fault.delay = std::chrono::milliseconds(n);
        } else if (arg == "--extra") {
            const char* v = value(i);
            if (!v || !Unescape(v, fault.extra))
                return UsageError("--extra needs a text (check its escapes)");
            fault.kind = CSimFault::Kind::Extra;
        } else if (arg == "--split") {
            const char* v = value(i);
            const char* colon = v ? std::strchr(v, ':') : nullptr;
            long ms = 0;
            if (!colon || !ParseInt(std::string(v, colon).c_str(), 0, 1000, n) ||
                !ParseInt(colon + 1, 0, 3600000, ms))
                return UsageError("--split needs AT:MS, e.g. 5:300");
            fault.kind = CSimFault::Kind::Split;
            fault.splitAt = static_cast<int>(n);
            fault.delay = std::chrono::milliseconds(ms);
        } else if (arg == "--non-digit") {
            fault.kind = CSimFault::Kind::NonDigit;
        } else if (arg == "--invalid-date") {
            fault.kind = CSimFault::Kind::InvalidDate;
        } else if (arg == "--hang-up-after") {
            const char* v = value(i);
            if (!v || !ParseInt(v, 0, 1000000000, n))
                return UsageError("--hang-up-after needs a line number (0 or more)");
            fault.kind = CSimFault::Kind::HangUp;
            fault.fromCommand = static_cast<int>(n);
        } else {
            return UsageError("unknown option " + arg);
        }
        config.faults.push_back(fault);
    }
    return -1;
}

// Points `link` at `target`, replacing a symbolic link but nothing else.
bool MakeLink(const std::string& link, const std::string& target)
{
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tiklo-unit: %s exists and is no symbolic link; not replaced\n", link.c_str());
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tiklo-unit: cannot make %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Removes `link` if it still points at `target` (someone may have replaced it).
void RemoveLink(const std::string& link, const std::string& target)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    Config config;
    if (const int rc = ParseArguments(argc, argv, config); rc >= 0)
        return rc;

    // Blocked before the unit's thread exists, so that only signalfd sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return 1;
    const int sigFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::perror("tiklo-unit: signalfd");
        return 1;
    }

    CSimUnit::Options options = CSimUnit::OnLink(config.linkKind);
    options.clockOffset = config.clockOffset;
    options.driftPpm = config.driftPpm;
    if (config.log) {
        const auto started = std::chrono::steady_clock::now();
        options.onWireEvent = [started](const CSimWireEvent& event) {
            const std::chrono::duration<double> at = event.at - started;
            std::fprintf(stderr, "%10.4f %s", at.count(), FormatWireLog({event}).c_str());
        };
    }
    CSimUnit unit(options);
    for (const CSimFault& fault : config.faults)
        unit.AddFault(fault);
    if (!unit.Start()) {
        std::perror("tiklo-unit: cannot create a pseudo-terminal");
        ::close(sigFd);
        return 1;
    }
    const std::string path = unit.DevicePath();
    if (!config.link.empty() && !MakeLink(config.link, path)) {
        ::close(sigFd);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    signalfd_siginfo info{};
    while (::read(sigFd, &info, sizeof info) < 0 && errno == EINTR) {
    }
    ::close(sigFd);

    unit.Stop();
    if (!config.link.empty())
        RemoveLink(config.link, path);
    return 0;
}
