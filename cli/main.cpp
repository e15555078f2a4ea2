// tiklo-cli COMMAND [--port PORT] [--json] [--trace FILE] [ARGS]
//
// The timer unit from scripts: list ports, probe, read, write a schedule
// file, set and measure the unit's clock, list the clock's history. See kHelp
// for commands and exit codes.

#include "commands.h"
#include "computer_clock.h"
#include "history_path.h"
#include "language.h"
#include "port_map.h"
#include "unit_registry.h"
#include "system_text.h"
#include "wait_clock.h"
#ifdef _WIN32
#include "console_win.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <optional>

namespace {

// QT_TRANSLATE_NOOP just marks the text for the translation tools and leaves it unchanged; main
// translates it with CCli::tr(kHelp) once the translations are installed. The context given here
// must stay equal to the class name CCli, or the lookup finds nothing and the source text is
// printed. The adjoining literals form one string, so changing a single word makes the whole help
// a new text to translate.
const char* const kHelp = QT_TRANSLATE_NOOP(
    "CCli",
    "Použití: tiklo-cli PŘÍKAZ [--port PORT]... [--all] [--json] [--trace SOUBOR] [ARGUMENTY]\n"
    "Časová jednotka Tiklo na sériovém portu z příkazové řádky.\n"
    "\n"
    "Příkazy:\n"
    "  ports          vypíše sériové porty, které lze použít (číslo, cesta, popis)\n"
    "  probe          ověří, že na portu odpovídá jednotka\n"
    "  read           přečte sedm časů startu a hodiny jednotky\n"
    "  write SOUBOR   zapíše sedm časů startu ze souboru rozvrhu (- čte standardní\n"
    "                 vstup), přečte je zpět pro kontrolu a vypíše je; hodiny\n"
    "                 jednotky nemění\n"
    "  sync           nastaví hodiny jednotky podle počítače, na hranu sekundy\n"
    "  offset         změří odchylku hodin jednotky od počítače; po dřívějším\n"
    "                 nastavení z tohoto počítače řekne, jak rychle se hodiny\n"
    "                 od té doby rozcházejí a kdy budou mimo o --tolerance\n"
    "  history        vypíše zaznamenaná nastavení a měření hodin (s --port\n"
    "                 jen toho portu), od nejstaršího, a souhrn za každou\n"
    "                 jednotku: poslední nastavení, rozcházení a kdy bude mimo\n"
    "\n"
    "Volby (před příkazem i za ním):\n"
    "  -p, --port PORT    com3, 3, ttyUSB0 nebo cesta k zařízení; bez volby\n"
    "                     naposledy použitý port, pokud ho nemá otevřený jiný\n"
    "                     program, jinak jediný dostupný (vypíše se); read, sync,\n"
    "                     offset a write berou volbu víckrát a pracují se všemi\n"
    "                     jednotkami naráz\n"
    "  --all              read, sync, offset, write: všechny dostupné porty, na\n"
    "                     kterých odpovídá jednotka, i pseudoterminály běžících\n"
    "                     tiklo-unit; nakonec rozptyl hodin jednotek\n"
    "  --json             výstup jako JSON (read: soubor rozvrhu pro write)\n"
    "  --trace SOUBOR     připíše na konec souboru vše odeslané (>) a přijaté (<),\n"
    "                     s časem od spuštění v milisekundách\n"
    "  --delay MS         sync: zpoždění příkazu nastavení hodin na lince\n"
    "                     (od začátku odesílání po jeho konec v jednotce) zadané\n"
    "                     ručně; bez volby se změří z odpovědí jednotky\n"
    "  --max-error MS     sync: nenastaví, mohou-li být hodiny počítače mimo\n"
    "                     o víc než MS milisekund (nebo to nelze zjistit)\n"
    "  --tolerance MS     offset: odchylka, pro kterou se odhadne, kdy jí hodiny\n"
    "                     dosáhnou (výchozí 10)\n"
    "  --force            write: zapíše i starty v minulosti, víc než rok dopředu,\n"
    "                     opakované nebo mimo pořadí\n"
    "  -h, --help         tato nápověda\n"
    "  -v, --version      verze programu\n"
    "\n"
    "Návratové kódy: 0 úspěch; 1 jednotka neodpověděla, odpověděla chybně nebo\n"
    "hlásí neplatnou hodnotu, nebo (history) historii nelze přečíst; 2 chybné\n"
    "použití nebo vadný soubor rozvrhu; 3 port nelze otevřít nebo byl adaptér\n"
    "odpojen; write přerušený signálem vrací 128 + číslo signálu (130 Ctrl+C).\n"
    "U více jednotek platí nejhorší z nich.\n"
    "\n"
    "sync a offset vypíší na standardní chybový výstup, zda jsou hodiny počítače\n"
    "synchronizované a o kolik mohou být mimo: jednotka se nastavuje podle nich.\n"
    "Nastavení (sync) a měření (offset) se zaznamenávají do historie hodin\n"
    "v datové složce uživatele; proměnná TIKLO_HISTORY určí jiný soubor.\n");

// Qt's parser texts (read before any translation is installed, so in English);
// the ones a user can cause, in the user's language.
QString UsageErrorText(const QCommandLineParser& parser)
{
    // The parser lists unknown options by name, so they need no text matching. Only the first is
    // told, as a failure is one line.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().front();
        // One dash for a one-letter name, two for a longer one: x is shown as -x, colour as
        // --colour.
        return CCli::tr("Neznámá volba „%1%2“; viz tiklo-cli --help.")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    // Both patterns match Qt's English wording, which is fixed during parse(). If a Qt translator
    // were installed before parsing, they could stop matching and the user would get Qt's own
    // sentence from the last return.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'"));
    if (const QRegularExpressionMatch m = missing.match(parser.errorText()); m.hasMatch())
        return CCli::tr("Volba „%1“ potřebuje hodnotu.").arg(m.captured(1));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'"));
    if (const QRegularExpressionMatch m = unexpected.match(parser.errorText()); m.hasMatch())
        return CCli::tr("Volba „%1“ nebere hodnotu.").arg(m.captured(1));
    return parser.errorText();
}

// The signal that asked the program to stop (0: none yet). A signal handler
// can reach nothing else; RunCommand is handed a pointer to it.
std::atomic<int> g_interrupt{0};
// A signal handler may use an atomic only if it is lock-free: with a lock inside, a signal
// arriving while the lock is held could hang the program. A platform without that fails here at
// compile time.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Does just the two things the standard allows a handler: a store to a lock-free atomic and a
// std::signal call for the signal being handled. Printing or allocating here could break into the
// same work in the interrupted code.
extern "C" void OnStopSignal(int sig)
{
    g_interrupt.store(sig);
    // A second one ends the program at once.
    std::signal(sig, SIG_DFL);
}

}  // namespace

// Goes in stages: parse, install translations, answer help and version, check the options, run the
// command, flush the trace. Each usage error found here returns before RunCommand, so a mistyped
// option leaves the unit untouched.
int main(int argc, char** argv)
{
    // Process-wide settings, each set back when main returns.
#ifdef _WIN32
    const CUtf8Console console;
#endif
    const CTimerResolution timer;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tiklo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKLO_VERSION));

    QCommandLineParser parser;
    // The options carry no descriptions, because help is printed from kHelp and not from the
    // parser's own listing; a new option needs its line there as well. A value name such as PORT
    // is what makes an option take a value; those without one are plain switches.
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")}, {}, QStringLiteral("PORT"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption trace(QStringLiteral("trace"), {}, QStringLiteral("SOUBOR"));
    const QCommandLineOption delay(QStringLiteral("delay"), {}, QStringLiteral("MS"));
    const QCommandLineOption all(QStringLiteral("all"));
    const QCommandLineOption maxError(QStringLiteral("max-error"), {}, QStringLiteral("MS"));
    const QCommandLineOption tolerance(QStringLiteral("tolerance"), {}, QStringLiteral("MS"));
    const QCommandLineOption force(QStringLiteral("force"));
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList {QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({port, all, json, trace, delay, maxError, tolerance, force, help, version});
    // parse() is used rather than process(), which would print Qt's own message and end the
    // program by itself. The result is looked at only after the translations are installed, so
    // that the error comes out in the user's language. arguments() needs the application object
    // made above.
    const bool parsed = parser.parse(QCoreApplication::arguments());
    ProgramTranslations().Install();
    if (!parsed)
        return FailWith(kExitUsage, UsageErrorText(parser));
    // Stands before the test for a command, so that tiklo-cli --help works alone. Given together
    // with --version, help wins.
    if (parser.isSet(help)) {
        std::fputs(CCli::tr(kHelp).toUtf8().constData(), stdout);
        return kExitOk;
    }
    if (parser.isSet(version)) {
        std::printf("tiklo-cli %s\n", TIKLO_VERSION);
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return FailWith(kExitUsage, CCli::tr("Chybí příkaz; viz tiklo-cli --help."));

    CCliRequest request;
    // The parser has already taken the options out, wherever they stood: in "write --force
    // plan.txt" the command is write and args holds plan.txt.
    request.command = positional.front();
    request.args = positional.mid(1);
    request.ports = parser.values(port);
    request.all = parser.isSet(all);
    request.json = parser.isSet(json);
    // Declared at this level because request keeps a bare pointer to it, which must stay valid
    // through RunCommand. givenClock and wireTrace stand outside their ifs for the same reason.
    CPortMap portMap;
    request.portMap = &portMap;
    for (const QString& typed : request.ports) {
        // A blank value, such as a quoted shell variable that is not set, would otherwise count as
        // a named port and make ports non-empty.
        if (typed.trimmed().isEmpty())
            return FailWith(kExitUsage, CCli::tr("Volba „%1“ potřebuje hodnotu.").arg(QStringLiteral("--port")));
    }
    if (request.all && !request.ports.isEmpty())
        return FailWith(kExitUsage, CCli::tr("Volby --all a --port nelze použít spolu; zvolte jednu z nich."));
    if (parser.isSet(maxError)) {
        bool ok = false;
        const double ms = parser.value(maxError).toDouble(&ok);
        if (!ok || !(ms > 0.0 && ms <= 3600000.0))
            return FailWith(kExitUsage, CCli::tr("Volba „--max-error“ potřebuje kladný počet milisekund, např. 50."));
        if (request.command != QLatin1String("sync"))
            return FailWith(kExitUsage, CCli::tr("Volba „--max-error“ platí jen pro příkaz sync."));
        // 0.5 ms becomes 500 microseconds. Rounding, unlike a plain cast, loses nothing when the
        // product lands just below a whole number.
        request.maxError = std::chrono::microseconds(std::llround(ms * 1e3));
    }
    // The computer's clock status may be given instead of the system's.
    std::optional<CFixedComputerClock> givenClock;
    // qgetenv gives an empty result for a variable that is unset as well as for an empty one, so
    // both keep the system's clock. Any other value must parse: a bad one ends the program rather
    // than being passed over, since the user would believe it was in force.
    if (const QByteArray given = qgetenv("TIKLO_COMPUTER_CLOCK"); !given.isEmpty()) {
        const std::optional<ComputerClockStatus> status = ParseComputerClockStatus(given.toStdString());
        if (!status)
            return FailWith(kExitUsage, CCli::tr("Proměnná TIKLO_COMPUTER_CLOCK má neplatnou hodnotu „%1“; opravte ji, nebo ji zrušte.")
                                            .arg(QString::fromLocal8Bit(given)));
        givenClock.emplace(*status);
        request.computerClock = &*givenClock;
    }
    if (parser.isSet(delay)) {
        bool ok = false;
        const double ms = parser.value(delay).toDouble(&ok);
        // Here 0 is taken, unlike in --max-error. It is also not the same as leaving the option
        // out, which keeps request.delay at nullopt and has the delay measured. The negated range
        // refuses NaN here too.
        if (!ok || !(ms >= 0.0 && ms <= 1000.0))
            return FailWith(kExitUsage, CCli::tr("Volba „--delay“ potřebuje milisekundy od 0 do 1000, např. 12 nebo 0.5."));
        if (request.command != QLatin1String("sync"))
            return FailWith(kExitUsage, CCli::tr("Volba „--delay“ platí jen pro příkaz sync."));
        // 12 ms becomes 12000000 ns and 0.5 ms becomes 500000 ns, so fractions of a millisecond
        // survive.
        request.delay = std::chrono::nanoseconds(std::llround(ms * 1e6));
    }
    if (parser.isSet(tolerance)) {
        bool ok = false;
        // toInt takes whole numbers only: 2.5 or 10ms leaves ok false. Without the option the
        // request keeps its default of 10 ms.
        const int ms = parser.value(tolerance).toInt(&ok);
        if (!ok || ms < 1 || ms > 3600000)
            return FailWith(kExitUsage, CCli::tr("Volba „--tolerance“ potřebuje celé milisekundy od 1 do 3600000."));
        if (request.command != QLatin1String("offset"))
            return FailWith(kExitUsage, CCli::tr("Volba „--tolerance“ platí jen pro příkaz offset."));
        request.tolerance = std::chrono::milliseconds(ms);
    }
    if (parser.isSet(force)) {
        if (request.command != QLatin1String("write"))
            return FailWith(kExitUsage, CCli::tr("Volba „--force“ platí jen pro příkaz write."));
        request.force = true;
    }
    // An empty path is no error at this point: OpenHistory then keeps nothing, while
    // HistoryCommand fails on it. For the registry, a variable set to an empty text differs from
    // one left unset: it gives an empty folder name, so no units are looked for, instead of the
    // default folder.
    request.historyPath = HistoryFilePath();
    // TIKLO_UNIT_REGISTRY names another folder than tiklo-unit's usual one.
    if (const QByteArray dir = qgetenv("TIKLO_UNIT_REGISTRY"); qEnvironmentVariableIsSet("TIKLO_UNIT_REGISTRY"))
        request.unitRegistry = QFile::decodeName(dir).toStdString();
    else
        request.unitRegistry = DefaultUnitRegistryDir();

    // Made before anything is opened, so that its times count from the start.
    CWireTrace wireTrace;
    if (parser.isSet(trace)) {
        const QString path = parser.value(trace);
        // An empty name is caught before Open is tried, so LastErrno would have nothing to tell;
        // the next line puts ENOENT in its place to give the message a cause.
        if (path.isEmpty() || !wireTrace.Open(QFile::encodeName(path).toStdString())) {
            const int err = path.isEmpty() ? ENOENT : wireTrace.LastErrno();
            return FailWith(kExitUsage, CCli::tr("Soubor záznamu „%1“ nelze otevřít (%2); zadejte jiný soubor.")
                                            .arg(path, ErrnoWords(err)));
        }
        // Set only once the file is open, so a non-null trace also tells the end of main that
        // there is something to flush.
        request.trace = &wireTrace;
    }
    // A write stops between two exchanges, never in the middle of one, and
    // says how far it got.
    if (request.command == QLatin1String("write")) {
        // Installed for write alone, before the command starts; for other commands main leaves the
        // default action, so Ctrl+C ends them at once.
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        request.interrupt = &g_interrupt;
    }
    // The code is kept, not returned straight away, because the trace must be flushed first. If
    // that fails, 0 turns into 2, while a command that already ended with 1 keeps 1.
    const int rc = RunCommand(request);
    // A trace asked for and not written is a failure of its own; the
    // command's own failure, when it had one, keeps its code.
    if (request.trace && !wireTrace.Flush())
        return FailWith(rc == kExitOk ? kExitUsage : rc,
                        CCli::tr("Záznam komunikace se nepodařilo celý zapsat (%1); zadejte jiný soubor.")
                            .arg(ErrnoWords(wireTrace.LastErrno())));
    // Locals are destroyed in reverse order from here, so on Windows the console gets its code
    // page back last, after everything else has finished.
    return rc;
}
