// tiklo [--demo] [--trace FILE] [--port PORT]... [Qt's options] | --help | --version
//
// --demo starts a simulated timer unit inside the program and lists it in the
// port dialog beside the machine's own ports; it runs until the program ends.
// The simulated unit needs a pseudo-terminal: Linux only.
// --trace FILE appends every line sent to the unit and every reply to FILE.
// --port PORT opens PORT without the port dialog; given more than once, it
// opens them all, one unit each, in the units view.
// The command line is read before any display is needed, so --help and
// --version work on a machine without one.

#include "app.h"
#include "display_check.h"
#include "language.h"
#include "parent_console.h"
#include "port_map.h"
#include "qt_options.h"
#include "start_phases.h"
#include "system_text.h"
#include "wait_clock.h"
#include "wire_trace.h"
#ifdef TIKLO_WITH_SIM
#include "sim_unit.h"
#endif

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The texts of the command line, in the translation context "tiklo"; the
// help is wanted before any application object exists.
const char* const kContext = "tiklo";
const char* const kDescription = QT_TRANSLATE_NOOP(
    "tiklo",
    "Tiklo nastaví hodiny časové jednotky na sériovém portu podle tohoto počítače,\n"
    "přečte sedm časů startu jednotky a její hodiny a zapíše do ní upravené hodnoty.");
#ifdef TIKLO_WITH_SIM
const char* const kDemoHelp = QT_TRANSLATE_NOOP("tiklo", "Spustí simulovanou časovou jednotku a nabídne ji v seznamu "
                                                         "portů, aby šel program vyzkoušet bez jednotky.");
#else
const char* const kDemoHelp = QT_TRANSLATE_NOOP("tiklo", "Spustí simulovanou časovou jednotku (jen v Linuxu: toto "
                                                         "sestavení ji nemá).");
#endif
const char* const kTraceHelp = QT_TRANSLATE_NOOP("tiklo", "Připíše do souboru <soubor> každý řádek odeslaný "
                                                          "jednotce a každou přijatou odpověď, s milisekundami od "
                                                          "spuštění.");
const char* const kDemoDescription = QT_TRANSLATE_NOOP("tiklo", "simulovaná jednotka Tiklo");

// `source` in the user's language.
QString Tr(const char* source)
{
    return ProgramTranslations().Translate(kContext, source);
}

std::string TrLocal(const char* source)
{
    return Tr(source).toLocal8Bit().toStdString();
}

// One line on stderr instead of the toolkit's abort when no display can be
// used. Returns false when the program must not go on.
bool DisplayUsable()
{
    const CDisplayCheck check = CheckDisplay();
    switch (check.problem) {
    case CDisplayCheck::Problem::None:
        return true;
    case CDisplayCheck::Problem::NotSet:
        std::fprintf(stderr, "tiklo: %s\n",
                     TrLocal(QT_TRANSLATE_NOOP("tiklo", "nenalezen žádný grafický displej (DISPLAY není nastaveno); "
                                                        "spusťte program z pracovní plochy nebo pod xvfb-run"))
                         .c_str());
        return false;
    case CDisplayCheck::Problem::NoAnswer:
        std::fprintf(stderr, "tiklo: %s\n",
                     Tr(QT_TRANSLATE_NOOP("tiklo", "displej X „%1“ neodpovídá; spusťte program z pracovní plochy "
                                                   "nebo pod xvfb-run"))
                         .arg(QString::fromStdString(check.display))
                         .toLocal8Bit()
                         .constData());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    StartPhase("main");
    // Made first, so that its times count from the start.
    CWireTrace trace;
    // Sleeps that end on time, for the whole run; set back when main returns.
    const CTimerResolution timer;
    UseParentConsole();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Qt's own options (-style Fusion) are the application object's.
    arguments = WithoutQtOptions(arguments);
    QCoreApplication::setApplicationName(QStringLiteral("tiklo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKLO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(Tr(kDescription));
    // Own help and version options: the parser's would also offer Qt's
    // options, which are not read here.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        Tr(QT_TRANSLATE_NOOP("tiklo", "Vypíše tuto nápovědu a skončí.")));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           Tr(QT_TRANSLATE_NOOP("tiklo", "Vypíše verzi a skončí.")));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    const QCommandLineOption demoOption(QStringLiteral("demo"), Tr(kDemoHelp));
    parser.addOption(demoOption);
    const QCommandLineOption traceOption(QStringLiteral("trace"), Tr(kTraceHelp),
                                         Tr(QT_TRANSLATE_NOOP("tiklo", "soubor")));
    parser.addOption(traceOption);
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
                                        Tr(QT_TRANSLATE_NOOP("tiklo", "Otevře port <port> bez dotazu (com3, 3, ttyUSB0 nebo "
                                                                      "cesta k zařízení); víckrát zadaná otevře všechny "
                                                                      "a ukáže je v přehledu jednotek.")),
                                        Tr(QT_TRANSLATE_NOOP("tiklo", "port")));
    parser.addOption(portOption);
    if (!parser.parse(arguments)) {
        QString error;
        {
            // The parser's words through Qt's translation, which needs an
            // application object (no display) to be installed.
            int coreArgc = 1;
            QCoreApplication core(coreArgc, argv);
            ProgramTranslations().Install();
            parser.parse(arguments);
            error = parser.errorText();
        }
        std::fprintf(stderr, "tiklo: %s\n%s\n", qPrintable(error),
                     TrLocal(QT_TRANSLATE_NOOP("tiklo", "Viz „tiklo --help“.")).c_str());
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tiklo: %s\n%s\n",
                     qPrintable(Tr(QT_TRANSLATE_NOOP("tiklo", "nečekaný argument „%1“"))
                                    .arg(parser.positionalArguments().constFirst())),
                     TrLocal(QT_TRANSLATE_NOOP("tiklo", "Viz „tiklo --help“.")).c_str());
        return 2;
    }
    if (parser.isSet(helpOption)) {
        // Without an application object the parser cannot know the name.
        // Qt's own words in it, as Qt's translation has them.
        QString help = parser.helpText();
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("tiklo"));
        help.replace(QStringLiteral("Usage: "), Tr(QT_TRANSLATE_NOOP("tiklo", "Použití: ")));
        help.replace(QStringLiteral("[options]"), Tr(QT_TRANSLATE_NOOP("tiklo", "[volby]")));
        help.replace(QStringLiteral("\nOptions:\n"), Tr(QT_TRANSLATE_NOOP("tiklo", "\nVolby:\n")));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("tiklo %s\n", TIKLO_VERSION);
        return 0;
    }
    const bool demo = parser.isSet(demoOption);
#ifndef TIKLO_WITH_SIM
    if (demo) {
        std::fprintf(stderr, "tiklo: %s\n",
                     TrLocal(QT_TRANSLATE_NOOP("tiklo", "volba --demo je dostupná jen v Linuxu")).c_str());
        return 2;
    }
#endif
    if (parser.isSet(traceOption)) {
        const QString path = parser.value(traceOption);
        if (path.isEmpty() || !trace.Open(QFile::encodeName(path).toStdString())) {
            std::fprintf(stderr, "tiklo: %s\n",
                         qPrintable(Tr(QT_TRANSLATE_NOOP("tiklo", "soubor záznamu „%1“ nelze otevřít (%2)"))
                                        .arg(path, ErrnoWords(path.isEmpty() ? ENOENT : trace.LastErrno()))));
            return 2;
        }
    }
    if (!DisplayUsable())
        return 1;

    PreferCzechFormats();
    std::optional<CImagesOverConnection> imagesOverConnection(std::in_place);
    CStartTimerApp app(argc, argv);
    imagesOverConnection.reset();
    StartPhase("application");
    ProgramTranslations().Install();
    StartPhase("translations");
    CPortMap ports;
    ports.Refresh();
    StartPhase("port listing");

    std::string demoPath;
#ifdef TIKLO_WITH_SIM
    // Declared before the window runs, so it outlives it.
    CSimUnit::Options options;
    options.paced = true;
    CSimUnit sim(options);
    if (demo) {
        if (!sim.Start()) {
            std::fprintf(stderr, "tiklo: %s\n",
                         TrLocal(QT_TRANSLATE_NOOP("tiklo", "simulovanou jednotku nelze spustit (chybí pseudoterminál)"))
                             .c_str());
            return 1;
        }
        ports.Register(sim.DevicePath(), Tr(kDemoDescription).toStdString());
        demoPath = sim.DevicePath();
        StartPhase("demo unit");
    }
#endif
    const int rc = app.InitInstance(ports, demoPath, trace.IsOpen() ? &trace : nullptr, parser.values(portOption));
    if (trace.IsOpen() && !trace.Flush()) {
        std::fprintf(stderr, "tiklo: %s\n",
                     qPrintable(Tr(QT_TRANSLATE_NOOP("tiklo", "soubor záznamu se nepodařilo celý zapsat (%1)"))
                                    .arg(ErrnoWords(trace.LastErrno()))));
        return rc == 0 ? 2 : rc;
    }
    return rc;
}
