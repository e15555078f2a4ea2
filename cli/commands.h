#pragma once

#include "port_map.h"
#include "port_memory.h"
#include "wire_trace.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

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

struct CCliRequest {
    QString command;
    QStringList args;    // positional arguments after the command
    QString port;        // as typed; empty when not given
    bool json = false;
    CWireTrace* trace = nullptr;  // not owned; null when not tracing
    // sync: the set-clock command's delay stated by hand; nullopt: measured.
    std::optional<std::chrono::nanoseconds> delay;
    CPortMap* portMap = nullptr;  // not owned; numbers the machine's ports as the port dialog does
    CPortMemory portMemory;       // the port on which a unit last answered
};

// Runs one command: results on standard output, every failure as one line
// on standard error. Returns the exit code.
int RunCommand(const CCliRequest& request);

// Prints "tiklo-cli: `line`" on standard error and returns `code`.
int FailWith(int code, const QString& line);
