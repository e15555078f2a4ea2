#pragma once

#include <QGuiApplication>

// Shows the busy cursor for its lifetime: the exchanges with the unit block
// the window, and this tells the user why it does not react.
class CBusyCursor {
public:
    CBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
};
