// tiklo [--demo] [--trace FILE] | --help | --version
//
// --demo starts a simulated timer unit inside the program and lists it in the
// port dialog beside the machine's own ports; it runs until the program ends.
// --trace FILE appends every line sent to the unit and every reply to FILE.
// The command line is read before any display is needed, so --help and
// --version work on a machine without one.

#include "app.h"
#include "port_map.h"
#include "sim_unit.h"
#include "wire_trace.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kDescription =
    "Tiklo sets the clock of a timer unit on a serial port from this computer,\n"
    "reads the unit's seven start times and its clock, and writes edited ones back.";
const char* const kDemoHelp = "Start a simulated timer unit and offer it in the port list, to try the program "
                              "without a unit.";
const char* const kTraceHelp = "Append every line sent to the unit and every reply received to <file>, with the "
                               "milliseconds since the start.";
const char* const kDemoDescription = "simulovaná jednotka Tiklo";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool ConnectUnixSocket(const std::string& path, bool abstract)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    ::close(fd);
    return ok;
}

// False only when `display` names a local X server ("host" empty or "unix")
// that listens on neither its abstract nor its file socket. Remote and
// unusual names are left for the toolkit to judge.
bool LocalXServerAnswers(const std::string& display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || display.front() == '/')
        return true;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return true;
    const std::string socketPath = "/tmp/.X11-unix/X" + number;
    return ConnectUnixSocket(socketPath, true) || ConnectUnixSocket(socketPath, false);
}

// One line on stderr instead of the toolkit's abort when no display can be
// used. Returns false when the program must not go on.
bool CheckDisplay()
{
    if (!Env("QT_QPA_PLATFORM").empty() || !Env("WAYLAND_DISPLAY").empty())
        return true;
    const std::string display = Env("DISPLAY");
    if (display.empty()) {
        std::fputs("tiklo: no graphical display found (DISPLAY is not set); "
                   "start it from a desktop session or under xvfb-run\n",
                   stderr);
        return false;
    }
    if (!LocalXServerAnswers(display)) {
        std::fprintf(stderr,
                     "tiklo: the X display \"%s\" does not answer; "
                     "start it from a desktop session or under xvfb-run\n",
                     display.c_str());
        return false;
    }
    return true;
}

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
    CPortMap ports;
    ports.Refresh();

    // Declared before the window runs, so it outlives it.
    CSimUnit::Options options;
    options.paced = true;
    CSimUnit sim(options);
    if (demo) {
        if (!sim.Start()) {
            std::fputs("tiklo: the simulated unit could not be started (no pseudo-terminal)\n", stderr);
            return 1;
        }
        ports.Register(sim.DevicePath(), kDemoDescription);
    }
    const int rc = app.InitInstance(ports, demo ? sim.DevicePath() : std::string(), trace.IsOpen() ? &trace : nullptr);
    if (trace.IsOpen() && !trace.Flush()) {
        std::fprintf(stderr, "tiklo: the trace file could not be written in full (%s)\n",
                     std::strerror(trace.LastErrno()));
        return rc == 0 ? 2 : rc;
    }
    return rc;
}
