#pragma once

#include <QStringList>

// The options every Qt program takes (-style Fusion, -platform offscreen,
// --reverse, -qwindowtitle=T, ...), which the application object reads from
// the command line itself. Returns `arguments` without them (and without
// their values), for the program's own parser.
QStringList WithoutQtOptions(const QStringList& arguments);
