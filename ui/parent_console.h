#pragma once

// A window program on Windows has no console of its own, so what it prints
// (--help, --version, a refused option) would go nowhere when it is started
// from a command prompt. This sends standard output and error to the console
// of the program that started it, unless they lead somewhere already (a pipe
// or a file). Nothing to do on Linux. Call before anything is printed.
void UseParentConsole();
