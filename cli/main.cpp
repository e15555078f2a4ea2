// tiklo-cli COMMAND [--port PORT] [--json] [--trace FILE] [ARGS]
//
// The timer unit from scripts: list ports, probe, read, write a schedule
// file, set and measure the unit's clock. See kHelp for commands and exit
// codes.

#include "commands.h"
#include "language.h"
#include "port_map.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace {

// The macro only marks the text for translation; it is translated when printed, by
// CCli::tr(kHelp). The context named here must stay equal to that class's name, or the lookup
// would not find the translation.
const char* const kHelp = QT_TRANSLATE_NOOP(
    "CCli",
    "Použití: tiklo-cli PŘÍKAZ [--port PORT] [--json] [--trace SOUBOR] [ARGUMENTY]\n"
    "Časová jednotka Tiklo na sériovém portu z příkazové řádky.\n"
    "\n"
    "Příkazy:\n"
    "  ports          vypíše sériové porty, které lze použít (číslo, cesta, popis)\n"
    "  probe          ověří, že na portu odpovídá jednotka\n"
    "  read           přečte sedm časů startu a hodiny jednotky\n"
    "  write SOUBOR   zapíše sedm časů startu ze souboru rozvrhu (- čte standardní\n"
    "                 vstup) a přečte je zpět pro kontrolu; hodiny jednotky nemění\n"
    "  sync           nastaví hodiny jednotky podle počítače, na hranu sekundy\n"
    "  offset         změří odchylku hodin jednotky od počítače\n"
    "\n"
    "Volby (před příkazem i za ním):\n"
    "  -p, --port PORT    com3, 3, ttyUSB0 nebo cesta k zařízení; bez volby\n"
    "                     naposledy použitý port, pokud ho nemá otevřený jiný\n"
    "                     program, jinak jediný dostupný\n"
    "  --json             výstup jako JSON (read: soubor rozvrhu pro write)\n"
    "  --trace SOUBOR     připíše na konec souboru vše odeslané (>) a přijaté (<),\n"
    "                     s časem od spuštění v milisekundách\n"
    "  --delay MS         sync: zpoždění příkazu nastavení hodin na lince\n"
    "                     (od začátku odesílání po jeho konec v jednotce) zadané\n"
    "                     ručně; bez volby se změří z odpovědí jednotky\n"
    "  -h, --help         tato nápověda\n"
    "  -v, --version      verze programu\n"
    "\n"
    "Návratové kódy: 0 úspěch; 1 jednotka neodpověděla, odpověděla chybně nebo\n"
    "hlásí neplatnou hodnotu; 2 chybné použití nebo vadný soubor rozvrhu;\n"
    "3 port nelze otevřít.\n");

// Qt's parser texts (read before any translation is installed, so in English);
// the ones a user can cause, in the user's language.
QString UsageErrorText(const QCommandLineParser& parser)
{
    // Unknown options are checked first because the parser gives their names directly, with no
    // message to pick apart. Names come without dashes, so one letter gets one dash and longer
    // names two: "x" becomes "-x" and "colour" becomes "--colour".
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().front();
        return CCli::tr("Neznámá volba „%1%2“; viz tiklo-cli --help.")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    // This and the next pattern match the English wording of Qt's messages, which is why main
    // parses before it installs the translations. A --port at the end of the line, with nothing
    // after it, leads here.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'"));
    if (const QRegularExpressionMatch m = missing.match(parser.errorText()); m.hasMatch())
        return CCli::tr("Volba „%1“ potřebuje hodnotu.").arg(m.captured(1));
    // Reached when a plain switch is given a value, as in --json=1.
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'"));
    if (const QRegularExpressionMatch m = unexpected.match(parser.errorText()); m.hasMatch())
        return CCli::tr("Volba „%1“ nebere hodnotu.").arg(m.captured(1));
    // Any other parser error is passed on in Qt's own words.
    return parser.errorText();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tiklo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKLO_VERSION));

    CTranslations translations;
    // Only loaded here. Installing waits until the arguments are parsed, because UsageErrorText
    // depends on untranslated parser messages.
    translations.Load(TranslationsDir(ProgramDir()));

    QCommandLineParser parser;
    // The option descriptions are left empty because the help text comes from kHelp and not from
    // the parser.
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")}, {}, QStringLiteral("PORT"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption trace(QStringLiteral("trace"), {}, QStringLiteral("SOUBOR"));
    const QCommandLineOption delay(QStringLiteral("delay"), {}, QStringLiteral("MS"));
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList {QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({port, json, trace, delay, help, version});
    // parse() only reports success or failure. process() would print its own message and end the
    // program, bypassing the exit codes used here.
    const bool parsed = parser.parse(QCoreApplication::arguments());
    // Has to come after parse() and before the first text shown to the user, including the usage
    // error just below.
    translations.Install();
    if (!parsed)
        return FailWith(kExitUsage, UsageErrorText(parser));
    // Handled before the command is required, so --help works alone; --version follows the same
    // order.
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
    // The first positional argument is the command and the rest are its arguments: "write
    // plan.json" gives the command "write" and one argument, "plan.json".
    request.command = positional.front();
    request.args = positional.mid(1);
    request.port = parser.value(port);
    request.json = parser.isSet(json);
    // Owned by main, while the request holds just a pointer, so it must live until RunCommand has
    // returned. The same goes for the wire trace below.
    CPortMap portMap;
    request.portMap = &portMap;
    // An empty --port is refused here because ChoosePort takes an empty text to mean that the
    // option was not given, and would quietly use the remembered port.
    if (parser.isSet(port) && request.port.trimmed().isEmpty())
        return FailWith(kExitUsage, CCli::tr("Volba „%1“ potřebuje hodnotu.").arg(QStringLiteral("--port")));
    if (parser.isSet(delay)) {
        bool ok = false;
        const double ms = parser.value(delay).toDouble(&ok);
        // Written as a negated range so that NaN is refused too: both comparisons are false for
        // it, while "ms < 0 || ms > 1000" would let it pass.
        if (!ok || !(ms >= 0.0 && ms <= 1000.0))
            return FailWith(kExitUsage, CCli::tr("Volba „--delay“ potřebuje milisekundy od 0 do 1000, např. 12 nebo 0.5."));
        if (request.command != QLatin1String("sync"))
            return FailWith(kExitUsage, CCli::tr("Volba „--delay“ platí jen pro příkaz sync."));
        // Rounded rather than cut, since the product may fall just below a whole number: 12 gives
        // 12 000 000 ns and 0.5 gives 500 000 ns.
        request.delay = std::chrono::nanoseconds(std::llround(ms * 1e6));
    }

    // Made before anything is opened, so that its times count from the start.
    CWireTrace wireTrace;
    if (parser.isSet(trace)) {
        const QString path = parser.value(trace);
        // An empty path is refused without calling Open, so there is no error number to ask for
        // and ENOENT stands in for it.
        if (path.isEmpty() || !wireTrace.Open(QFile::encodeName(path).toStdString())) {
            const int err = path.isEmpty() ? ENOENT : wireTrace.LastErrno();
            return FailWith(kExitUsage, CCli::tr("Soubor záznamu „%1“ nelze otevřít (%2).")
                                            .arg(path, QString::fromLocal8Bit(std::strerror(err))));
        }
        // Set only once the file is open; a null pointer is how the rest of the program knows that
        // nothing is traced.
        request.trace = &wireTrace;
    }
    // The code is kept rather than returned at once, because the trace still has to be flushed
    // after the last exchange.
    const int rc = RunCommand(request);
    // A trace asked for and not written is a failure of its own; the
    // command's own failure, when it had one, keeps its code.
    if (request.trace && !wireTrace.Flush())
        return FailWith(rc == kExitOk ? kExitUsage : rc,
                        CCli::tr("Záznam komunikace se nepodařilo celý zapsat (%1).")
                            .arg(QString::fromLocal8Bit(std::strerror(wireTrace.LastErrno()))));
    return rc;
}
