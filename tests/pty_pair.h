#pragma once

#include "unique_fd.h"

#include <pty.h>

#include <string>

// A pseudo-terminal pair for tests: a link opens `path` like any serial
// device; the test plays the far end on `master` (or leaves it silent). The
// slave stays open here too, as a second user of the tty would keep it, so
// that the tty's state outlives the link's descriptor.
struct CPty {
    CPty()
    {
        int m = -1, s = -1;
        char name[256] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) == 0) {
            master.Reset(m);
            slave.Reset(s);
            path = name;
        }
    }
    bool Valid() const { return master.Valid() && slave.Valid() && !path.empty(); }

    CUniqueFd master;
    CUniqueFd slave;
    std::string path;
};
