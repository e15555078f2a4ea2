// tiklo-unit: the simulated timer unit as a program of its own, for trying the
// application or a serial terminal without the hardware.

#include "language.h"
#include "sim_unit.h"
#include "unit_registry.h"

#include <QString>

#include <algorithm>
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

// The texts for the user, in the translation context "tiklo-unit" (Czech,
// the source language; translated when the session's locale asks for it).
const char* const kContext = "tiklo-unit";
// The macro only marks the literal for the translation tools and leaves it as it is; Tr() looks it
// up at run time with the same text as the key. Changing a character here therefore needs the
// translations to follow, and the context in the macro has to stay equal to kContext.
const char* const kUsage = QT_TRANSLATE_NOOP(
    "tiklo-unit",
    "Použití: tiklo-unit [VOLBA]...\n"
    "Simuluje časovou jednotku na pseudoterminálu. Na první řádek standardního\n"
    "výstupu vypíše cestu k zařízení a pak na něm odpovídá až do SIGINT, SIGTERM\n"
    "nebo SIGHUP.\n"
    "\n"
    "  --link CESTA       udělá z CESTY také symbolický odkaz na zařízení; existující\n"
    "                     symbolický odkaz nahradí, jiný soubor odmítne. Při\n"
    "                     skončení odkaz odstraní.\n"
    "  --link-kind DRUH   linka, na které je jednotka: paced (výchozí: oba směry\n"
    "                     drženy v čase přenosu 19200 Bd 8N1, jako na kabelu), fast\n"
    "                     (každý řádek doručen hned, jako u jednotky s vlastním\n"
    "                     rozhraním USB), jitter (paced, a každá odpověď začne\n"
    "                     náhodně o 0 až 5 ms později), uart (vestavěný port: odpověď\n"
    "                     předává FIFO po 8 bajtech nebo po pauze 4 bajtů),\n"
    "                     adapter-16, adapter-4, adapter-1 (převodník USB-sériová\n"
    "                     linka: příkaz vyjde s rámcem USB, odpověď drží časovač\n"
    "                     latence 16, 4 nebo 1 ms) nebo usb (jednotka s vlastním\n"
    "                     rozhraním USB: celé řádky s rámci USB po 1 ms)\n"
    "  --unpaced          totéž co --link-kind fast\n"
    "  --log              vypisuje na standardní chybový výstup každý přijatý řádek\n"
    "                     (>) a odeslanou odpověď (<), s časem od spuštění v sekundách\n"
    "  --clock-offset MS  hodiny jednotky začnou o MS milisekund napřed proti\n"
    "                     místnímu času počítače (záporné: pozadu); zlomky platí,\n"
    "                     např. 437 nebo -1250.5\n"
    "  --drift PPM        hodiny jednotky jdou o PPM miliontin rychleji (záporné:\n"
    "                     pomaleji), např. 20 nebo -3.5\n"
    "  -h, --help         vypíše tuto nápovědu\n"
    "\n"
    "Chyby. Každá z těchto voleb přidá jednu chybu; lze jich spojit více.\n"
    "  --no-reply         příkaz přijme, ale neodpoví\n"
    "  --delay MS         začne odpovídat o MS milisekund později\n"
    "  --extra TEXT       pošle TEXT hned za odpovědí\n"
    "  --split AT:MS      pošle odpověď ve dvou částech, rozdělenou za bajtem AT,\n"
    "                     MS milisekund od sebe\n"
    "  --non-digit        v odpovědích s časem dá 'x' na místo každé číslice\n"
    "  --crlf             ukončí odpovědi znaky CR a LF\n"
    "  --lf-cr            ukončí odpovědi znaky LF a CR (CR přijde až za koncem\n"
    "                     řádku)\n"
    "  --reply TEXT       pošle TEXT místo odpovědi\n"
    "  --banner TEXT      pošle TEXT pokaždé, když nějaký program otevře zařízení\n"
    "                     (upřesnění --match a --from pro ni neplatí)\n"
    "  --banner-after MS:TEXT\n"
    "                     totéž co --banner, ale TEXT pošle až MS milisekund po\n"
    "                     otevření\n"
    "  --invalid-date     odpovědi s časem hlásí datum 31.02.2005\n"
    "  --hang-up-after N  zařízení zmizí na přijatém řádku N (0 = první), místo\n"
    "                     aby na něj odpovědělo\n"
    "Chyba platí pro každý přijatý řádek od prvního, pokud ji nezúží tyto volby,\n"
    "které mění chybu zadanou naposledy před nimi:\n"
    "  --match PREFIX     jen řádky začínající PREFIXEM (např. \"GS 3\")\n"
    "  --from N           jen od přijatého řádku N (0 = první; prázdné řádky se\n"
    "                     nepočítají)\n"
    "TEXT a PREFIX rozumějí escape sekvencím \\n \\r \\t \\\\ a \\xHH.\n"
    "\n"
    "Příklad: tiklo-unit --link /tmp/unit --extra '1\\n' --match SA --from 3\n");

// `source` in the user's language, with %1 replaced by `arg`; in the
// terminal's encoding.
std::string Tr(const char* source, const std::string& arg = {})
{
    // The lookup happens on each call, so `source` has to be the exact literal that was marked
    // with QT_TRANSLATE_NOOP.
    QString text = ProgramTranslations().Translate(kContext, source);
    // QString::arg() prints a warning when the text has no place marker, so it is called only for
    // texts that contain one. The argument is decoded from the local encoding first, because it
    // comes from the command line and is encoded again together with the text below.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(QString::fromLocal8Bit(arg.c_str()));
    return text.toLocal8Bit().toStdString();
}

// Prints the message and a pointer to --help, then returns the exit code, so that ParseArguments
// can stop with a plain `return UsageError(...)`. A wrong command line gives 2, failures later in
// main() give 1.
int UsageError(const char* source, const std::string& arg = {})
{
    std::fprintf(stderr, "tiklo-unit: %s\n%s\n", Tr(source, arg).c_str(),
                 Tr(QT_TRANSLATE_NOOP("tiklo-unit", "Viz „tiklo-unit --help“.")).c_str());
    return 2;
}

// Accepts `text` only if the whole of it is a decimal number from `low` to `high`, both included.
// `out` is written on success only, so callers may pass a field that already holds a default.
bool ParseInt(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so a value left by an earlier
    // call would look like a failure here.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // `end == text` catches text without any number, such as an empty string; `*end` catches a
    // rest after it, so "12x" fails although strtol reads 12 from it.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

// The counterpart of ParseInt for fractions, with the same promise that `out` stays untouched on
// failure.
bool ParseDecimal(const char* text, double low, double high, double& out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // The range test is written as a negated "inside" because strtod also accepts "nan": every
    // comparison with NaN is false, so `v < low || v > high` would let it through.
    if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

// Turns the escapes of a command-line text into bytes. False means an unknown or incomplete
// escape; `out` then holds what was converted up to that point and should not be used.
bool Unescape(const std::string& in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // Steps from the backslash to the character that names the escape. A backslash at the very
        // end has none and is refused.
        if (++i == in.size())
            return false;
        switch (in[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Exactly two characters are taken. For \x41, `i` stands on the 'x', `hex` is "41" and
            // the byte is 65; in \x412 the 2 is ordinary text that follows.
            const std::string hex = in.substr(i + 1, 2);
            long v = 0;
            char* end = nullptr;
            // With fewer than two characters left strtol is not called and `end` stays null; the
            // -1 then makes the test below fail before it looks at `end`.
            v = hex.size() == 2 ? std::strtol(hex.c_str(), &end, 16) : -1;
            if (v < 0 || end != hex.c_str() + 2)
                return false;
            out += static_cast<char>(v);
            // Skips the two digits; the loop's own ++i steps past the last of them.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// What ParseArguments collects for main(). The initial values are what a run without options gets.
struct Config {
    // Empty means that no symbolic link is wanted.
    std::string link;
    // The command line defaults to the cable's pace, whereas a default CSimUnit::Options has
    // `paced` off.
    CSimUnit::LinkKind linkKind = CSimUnit::LinkKind::Paced;
    bool log = false;
    std::chrono::nanoseconds clockOffset{0};
    double driftPpm = 0;
    // In command-line order; --match and --from change the last element.
    std::vector<CSimFault> faults;
};

// Returns -1 to go on, else the exit code.
int ParseArguments(int argc, char** argv, Config& config)
{
    // Yields the argument after option `i` and moves `i` onto it, so the loop won't read it as an
    // option; null when there is none. Whatever follows is taken, even if it starts with dashes:
    // `--extra --log` sends the text "--log". Call it once per option, since each call consumes
    // another argument.
    const auto value = [&](int& i) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fresh for each argument. Options that describe a fault fill it in and fall through to
        // the push_back at the end of the loop; the others leave by `continue`, so they add no
        // fault.
        CSimFault fault;
        long n = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(Tr(kUsage).c_str(), stdout);
            // Ends at once with success; arguments after --help are not looked at.
            return 0;
        } else if (arg == "--link") {
            const char* v = value(i);
            // An empty path is refused because it would be the same as giving no --link.
            if (!v || !*v)
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--link potřebuje cestu"));
            config.link = v;
            continue;
        } else if (arg == "--unpaced") {
            // Writes the same field as --link-kind, so the later of the two on the command line
            // wins.
            config.linkKind = CSimUnit::LinkKind::Fast;
            continue;
        } else if (arg == "--link-kind") {
            const char* v = value(i);
            const std::string kind = v ? v : "";
            const auto& kinds = CSimUnit::LinkKinds();
            // `kind` is a std::string, so == compares the text with the name and not two pointers.
            const auto known = std::find_if(kinds.begin(), kinds.end(),
                                            [&](CSimUnit::LinkKind k) { return kind == CSimUnit::LinkKindName(k); });
            if (known == kinds.end())
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--link-kind potřebuje paced, fast, jitter, uart, "
                                                                  "adapter-16, adapter-4, adapter-1 nebo usb"));
            config.linkKind = *known;
            continue;
        } else if (arg == "--log") {
            config.log = true;
            continue;
        } else if (arg == "--clock-offset") {
            // Up to about 100 years either way.
            const char* v = value(i);
            double ms = 0;
            if (!v || !ParseDecimal(v, -3.2e12, 3.2e12, ms))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--clock-offset potřebuje milisekundy, např. 437 nebo -1250"));
            // Converted to nanoseconds before rounding, so fractions of a millisecond survive:
            // -1250.5 becomes -1250500000. The limit of 3.2e12 ms gives 3.2e18 ns, which still
            // fits the 64-bit count (about 9.2e18); a wider limit has to keep below that.
            config.clockOffset = std::chrono::nanoseconds(std::llround(ms * 1e6));
            continue;
        } else if (arg == "--drift") {
            const char* v = value(i);
            if (!v || !ParseDecimal(v, -100000, 100000, config.driftPpm))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--drift potřebuje miliontiny mezi -100000 a 100000"));
            continue;
        } else if (arg == "--match" || arg == "--from") {
            const char* v = value(i);
            // These two options narrow the fault given last, so one has to exist. In `--extra X
            // --match SA --from 3 --crlf` both apply to the Extra fault, and the CrLf fault still
            // covers every line.
            if (config.faults.empty())
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "%1 musí následovat za volbou chyby"), arg);
            if (!v)
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "%1 potřebuje hodnotu"), arg);
            if (arg == "--match" && !Unescape(v, config.faults.back().match))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "chybná escape sekvence v --match %1"), v);
            if (arg == "--from") {
                if (!ParseInt(v, 0, 1000000000, n))
                    return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--from potřebuje číslo řádku (0 nebo více)"));
                // The cast can't lose anything, as the upper limit of 1000000000 fits an int.
                config.faults.back().fromCommand = static_cast<int>(n);
            }
            continue;
        } else if (arg == "--no-reply") {
            fault.kind = CSimFault::Kind::NoReply;
        } else if (arg == "--delay") {
            const char* v = value(i);
            if (!v || !ParseInt(v, 0, 3600000, n))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--delay potřebuje milisekundy"));
            fault.kind = CSimFault::Kind::Delay;
            fault.delay = std::chrono::milliseconds(n);
        } else if (arg == "--extra") {
            const char* v = value(i);
            if (!v || !Unescape(v, fault.extra))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--extra potřebuje text (zkontrolujte escape sekvence)"));
            fault.kind = CSimFault::Kind::Extra;
        } else if (arg == "--split") {
            const char* v = value(i);
            const char* colon = v ? std::strchr(v, ':') : nullptr;
            long ms = 0;
            // For "5:300" the part before the colon gives n = 5 and the part after it ms = 300.
            // Without a colon the first test fails and the others, which use the pointer, are not
            // evaluated.
            if (!colon || !ParseInt(std::string(v, colon).c_str(), 0, 1000, n) ||
                !ParseInt(colon + 1, 0, 3600000, ms))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--split potřebuje AT:MS, např. 5:300"));
            fault.kind = CSimFault::Kind::Split;
            fault.splitAt = static_cast<int>(n);
            fault.delay = std::chrono::milliseconds(ms);
        } else if (arg == "--reply") {
            const char* v = value(i);
            if (!v || !Unescape(v, fault.extra))
                return UsageError("--reply needs a text (check its escapes)");
            fault.kind = CSimFault::Kind::Replace;
        } else if (arg == "--crlf") {
            fault.kind = CSimFault::Kind::CrLf;
        } else if (arg == "--banner") {
            const char* v = value(i);
            if (!v || !Unescape(v, fault.extra))
                return UsageError("--banner needs a text (check its escapes)");
            fault.kind = CSimFault::Kind::Banner;
        } else if (arg == "--banner-after") {
            const char* v = value(i);
            const char* colon = v ? std::strchr(v, ':') : nullptr;
            // Only the first colon separates, so the text may contain more of them: "50:a:b" waits
            // 50 ms and sends "a:b".
            if (!colon || !ParseInt(std::string(v, colon).c_str(), 0, 3600000, n) || !Unescape(colon + 1, fault.extra))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--banner-after potřebuje MS:TEXT, např. 50:'Tiklo\\r\\n'"));
            fault.kind = CSimFault::Kind::Banner;
            fault.delay = std::chrono::milliseconds(n);
        } else if (arg == "--lf-cr") {
            fault.kind = CSimFault::Kind::LfCr;
        } else if (arg == "--non-digit") {
            fault.kind = CSimFault::Kind::NonDigit;
        } else if (arg == "--invalid-date") {
            fault.kind = CSimFault::Kind::InvalidDate;
        } else if (arg == "--hang-up-after") {
            const char* v = value(i);
            if (!v || !ParseInt(v, 0, 1000000000, n))
                return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "--hang-up-after potřebuje číslo řádku (0 nebo více)"));
            fault.kind = CSimFault::Kind::HangUp;
            // The line number is stored as the fault's starting point, counted from 0:
            // `--hang-up-after 3` answers three lines and vanishes on the fourth. A --from given
            // after it overwrites this number.
            fault.fromCommand = static_cast<int>(n);
        } else {
            return UsageError(QT_TRANSLATE_NOOP("tiklo-unit", "neznámá volba %1"), arg);
        }
        // Giving the same option twice adds two faults; nothing is merged here.
        config.faults.push_back(fault);
    }
    // Can't be mistaken for an exit code, as those returned above are 0 and 2.
    return -1;
}

// Points `link` at `target`, replacing a symbolic link but nothing else.
bool MakeLink(const std::string& link, const std::string& target)
{
    struct stat st {};
    // lstat looks at the link itself. With stat, a link to a live device would appear as that
    // device and be refused, and a dangling link left by an earlier run would appear not to exist,
    // after which symlink() would fail.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tiklo-unit: %s\n",
                         Tr(QT_TRANSLATE_NOOP("tiklo-unit", "%1 existuje a není symbolický odkaz; nenahrazen"), link)
                             .c_str());
            return false;
        }
        ::unlink(link.c_str());
    }
    // symlink() never overwrites, so a file that appears at the path after the check above leads
    // to an error here and is not lost.
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        // Fetched before anything else runs, because the translation and the output below may
        // change errno.
        const std::string why = std::strerror(errno);
        std::fprintf(stderr, "tiklo-unit: %s: %s\n",
                     Tr(QT_TRANSLATE_NOOP("tiklo-unit", "odkaz %1 nelze vytvořit"), link).c_str(), why.c_str());
        return false;
    }
    return true;
}

// Removes `link` if it still points at `target` (someone may have replaced it).
void RemoveLink(const std::string& link, const std::string& target)
{
    char buffer[4096];
    // readlink adds no terminating zero, hence the string built from `n` below. It returns -1 if
    // the path is gone or is no longer a symbolic link, and then nothing is removed.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

}  // namespace

// Sets everything up in an order that lets one of the three signals end the program at any moment
// with its traces removed: block the signals, start the unit, publish its path, wait, then undo
// it.
int main(int argc, char** argv)
{
    Config config;
    if (const int rc = ParseArguments(argc, argv, config); rc >= 0)
        return rc;

    // Blocked before the unit's thread exists, so that only signalfd sees them.
    sigset_t blockedSignals;
    // A new thread inherits the signal mask of the one that creates it. If a thread had these
    // signals unblocked, their default action would end the process there, leaving the symbolic
    // link and the registry entry behind.
    sigemptyset(&blockedSignals);
    sigaddset(&blockedSignals, SIGINT);
    sigaddset(&blockedSignals, SIGTERM);
    sigaddset(&blockedSignals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &blockedSignals, nullptr) != 0)
        return 1;
    // A signal that arrives during the start-up below stays pending and is delivered by the first
    // read, so the clean-up still runs.
    const int sigFd = ::signalfd(-1, &blockedSignals, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::perror("tiklo-unit: signalfd");
        return 1;
    }

    // The link kind supplies the base; the clock settings are independent of it and are added on
    // top.
    CSimUnit::Options options = CSimUnit::OnLink(config.linkKind);
    options.clockOffset = config.clockOffset;
    options.driftPpm = config.driftPpm;
    if (config.log) {
        const auto started = std::chrono::steady_clock::now();
        // Runs on the unit's thread after this block has ended, so `started` is captured by value.
        // An event 1.25 s after the start is printed with "    1.2500 " in front. The log goes to
        // stderr because the first line of stdout is reserved for the device path.
        options.onWireEvent = [started](const CSimWireEvent& event) {
            const std::chrono::duration<double> at = event.at - started;
            std::fprintf(stderr, "%10.4f %s", at.count(), FormatWireLog({event}).c_str());
        };
    }
    CSimUnit unit(options);
    // Added before Start(), so that the first client to open the device and the first line
    // received already meet the faults.
    for (const CSimFault& fault : config.faults)
        unit.AddFault(fault);
    if (!unit.Start()) {
        const std::string why = std::strerror(errno);
        std::fprintf(stderr, "tiklo-unit: %s: %s\n",
                     Tr(QT_TRANSLATE_NOOP("tiklo-unit", "pseudoterminál nelze vytvořit")).c_str(), why.c_str());
        ::close(sigFd);
        return 1;
    }
    // Kept as a copy because it is needed after Stop() to recognise the symbolic link, and
    // DevicePath() is empty for a unit that isn't started.
    const std::string path = unit.DevicePath();
    // On failure the unit is already running; its destructor stops it when main() returns.
    if (!config.link.empty() && !MakeLink(config.link, path)) {
        ::close(sigFd);
        return 1;
    }
    // Found by tiklo-cli's ports and --all while it runs. TIKLO_UNIT_REGISTRY
    // names another folder ("" for none).
    const char* registryDir = std::getenv("TIKLO_UNIT_REGISTRY");
    // An unset variable and an empty one differ: null selects the default folder, while "" is
    // passed on as it is.
    CUnitRegistry registry(registryDir ? std::string(registryDir) : DefaultUnitRegistryDir());
    registry.Add(path);
    // Printed only once the link and the registry entry have been dealt with, so a script that
    // waits for this line can go on to use them.
    std::printf("%s\n", path.c_str());
    // Into a pipe stdout is fully buffered; without the flush a script would wait for the path
    // until the program ends.
    std::fflush(stdout);

    signalfd_siginfo info{};
    // Blocks until one of the three signals arrives; which one doesn't matter, so `info` isn't
    // examined. An interrupted read is repeated, and any other read error also goes on to the
    // clean-up.
    while (::read(sigFd, &info, sizeof info) < 0 && errno == EINTR) {
    }
    ::close(sigFd);

    // The entry goes before the device does, so that the registry doesn't list a path that has
    // just been closed.
    registry.Remove(path);
    unit.Stop();
    if (!config.link.empty())
        RemoveLink(config.link, path);
    return 0;
}
