// tiklo [--demo] [--trace FILE] | --help | --version
//
// --demo starts a simulated timer unit inside the program and lists it in the
// port dialog beside the machine's own ports; it runs until the program ends.
// The simulated unit needs a pseudo-terminal: Linux only.
// --trace FILE appends every line sent to the unit and every reply to FILE.
// The command line is read before any display is needed, so --help and
// --version work on a machine without one.

#include "app.h"
#include "display_check.h"
#include "port_map.h"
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
#include <string>

namespace {

const char* const kDescription =
    "Tiklo sets the clock of a timer unit on a serial port from this computer,\n"
    "reads the unit's seven start times and its clock, and writes edited ones back.";
#ifdef TIKLO_WITH_SIM
const char* const kDemoHelp = "Start a simulated timer unit and offer it in the port list, to try the program "
                              "without a unit.";
#else
const char* const kDemoHelp = "Start a simulated timer unit (Linux only: not available in this build).";
#endif
const char* const kTraceHelp = "Append every line sent to the unit and every reply received to <file>, with the "
                               "milliseconds since the start.";
const char* const kDemoDescription = "simulovaná jednotka Tiklo";

}  // namespace

int main(int argc, char** argv)
{
    // Made first, so that its times count from the start.
    CWireTrace trace;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationName(QStringLiteral("tiklo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKLO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // Own help and version options: the parser's would also offer Qt's
    // options, which are not read here.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    const QCommandLineOption demoOption(QStringLiteral("demo"), QString::fromUtf8(kDemoHelp));
    parser.addOption(demoOption);
    const QCommandLineOption traceOption(QStringLiteral("trace"), QString::fromUtf8(kTraceHelp), QStringLiteral("file"));
    parser.addOption(traceOption);
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "tiklo: %s\nTry \"tiklo --help\".\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tiklo: unexpected argument \"%s\"\nTry \"tiklo --help\".\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }
    if (parser.isSet(helpOption)) {
        // Without an application object the parser cannot know the name.
        QString help = parser.helpText();
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("tiklo"));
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
        std::fputs("tiklo: --demo is available on Linux only\n", stderr);
        return 2;
    }
#endif
    if (parser.isSet(traceOption)) {
        const QString path = parser.value(traceOption);
        if (path.isEmpty() || !trace.Open(QFile::encodeName(path).toStdString())) {
            std::fprintf(stderr, "tiklo: the trace file \"%s\" cannot be opened (%s)\n", qPrintable(path),
                         std::strerror(path.isEmpty() ? ENOENT : trace.LastErrno()));
            return 2;
        }
    }
    if (!CheckDisplay())
        return 1;

    CStartTimerApp app(argc, argv);
    CPortMap::Global().Refresh();

#ifdef TIKLO_WITH_SIM
    // Declared before the window runs, so it outlives it.
    CSimUnit::Options options;
    options.paced = true;
    CSimUnit sim(options);
    if (demo) {
        if (!sim.Start()) {
            std::fputs("tiklo: the simulated unit could not be started (no pseudo-terminal)\n", stderr);
            return 1;
        }
        CPortMap::Global().Register(sim.DevicePath(), kDemoDescription);
    }
#endif
    const int rc = app.InitInstance(trace.IsOpen() ? &trace : nullptr);
    if (trace.IsOpen() && !trace.Flush())
        std::fprintf(stderr, "tiklo: the trace file could not be written in full (%s)\n",
                     std::strerror(trace.LastErrno()));
    return rc;
}
