#pragma once

#include "computer_clock.h"
#include "port_map.h"
#include "port_memory.h"
#include "wire_trace.h"

#include <QCoreApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

// The translation context of tiklo-cli's texts.
class CCli {
    Q_DECLARE_TR_FUNCTIONS(CCli)
};

// The process's exit codes.
enum CliExit : int {
    kExitOk = 0,
    kExitExchange = 1,  // the unit did not answer, answered wrongly, or a value it holds is invalid
    kExitUsage = 2,     // unknown command or option, bad arguments, unusable schedule file
    kExitPort = 3       // the port could not be opened
};

// What a command printed, when it is kept instead (tests).
struct CCliCapture {
    QByteArray out;
    QByteArray err;
};

struct CCliRequest {
    QString command;
    QStringList args;    // positional arguments after the command
    QStringList ports;   // each --port as typed; empty when none given
    bool all = false;    // --all: every listed port where a unit answers
    bool json = false;
    CWireTrace* trace = nullptr;  // not owned; null when not tracing
    // sync: the set-clock command's delay stated by hand; nullopt: measured.
    std::optional<std::chrono::nanoseconds> delay;
    CPortMap* portMap = nullptr;  // not owned; numbers the machine's ports as the port dialog does
    CPortMemory portMemory;       // the port on which a unit last answered
    std::string historyPath;      // the clock's history (HistoryFilePath); empty: none kept
    // offset: the drift's forecast tells when the unit is this far off.
    std::chrono::milliseconds tolerance{10};
    CComputerClock* computerClock = &CComputerClock::System();  // not owned
    // sync --max-error: refuse to set when the computer's clock may be further off.
    std::optional<std::chrono::microseconds> maxError;

    // The folder where tiklo-unit records its pseudo-terminals (CUnitRegistry);
    // those running are listed among the ports. Empty: none looked for.
    std::string unitRegistry;

    CCliCapture* capture = nullptr;  // not owned; null: printed on standard output and error

    // The command runs on several units at once.
    bool Several() const { return all || ports.size() > 1; }
};

// Runs one command: results on standard output, every failure as one line
// on standard error (or both into request.capture). Returns the exit code.
//
// read, sync, offset and write run on several units at once when request.Several():
// each unit on its own thread, its output printed whole and each line led by
// its port, then for sync and offset the spread of the units' clocks. A unit
// that fails stops no other; the exit code is the highest of them.
int RunCommand(const CCliRequest& request);

// Prints "tiklo-cli: `line`" on standard error and returns `code`.
int FailWith(int code, const QString& line);
