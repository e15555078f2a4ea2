#pragma once

#include <QCursor>
#include <QGuiApplication>

// Shows the busy cursor for its lifetime: while the unit is being talked to,
// the window takes no input but "Konec", and this tells the user why.
class CBusyCursor {
public:
    CBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
};
