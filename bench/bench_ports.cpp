// Figures for one refresh of the port list as the port dialog makes it every
// second: the machine's ports (/sys/class/tty), the scan of /proc for other
// holders, and the whole refresh with a few pseudo-terminals listed beside
// the machine's ports. Prints figures; judges nothing.
//
//   bench_ports [ROUNDS] [PTYS]     (default 50 rounds, 4 pseudo-terminals)

#include "bench_util.h"
#include "port_check.h"
#include "port_list.h"
#include "port_map.h"
#include "serial_link.h"
#include "unique_fd.h"

#include <QCoreApplication>

#include <dirent.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts the entries of /proc whose name starts with 1 to 9: process directories are named by pid,
// which has no leading zero, while entries such as "self" or "meminfo" start with a letter. Gives
// 0 when /proc cannot be opened.
int ProcessCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(dir))
            count += e->d_name[0] >= '1' && e->d_name[0] <= '9';
        ::closedir(dir);
    }
    return count;
}

// Needs at least one round, since it indexes the sorted times; main raises the count to 1 or more.
// The median is the element at size / 2, the upper of the middle two for an even count: with 50
// rounds, the 26th smallest.
void Report(const char* what, int rounds, const std::function<void()>& run)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < rounds; ++i) {
        const double c0 = ThreadCpuMs();
        const auto t0 = SteadyClock::now();
        run();
        wall.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
        cpu.push_back(ThreadCpuMs() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-34s wall median %7.2f ms  max %7.2f ms   cpu median %7.2f ms\n", what, wall[wall.size() / 2],
                wall.back(), cpu[cpu.size() / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so such an argument means one round here, not
    // the default 50, and no pseudo-terminals below.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int ptys = argc > 2 ? std::max(0, std::atoi(argv[2])) : 4;

    // Holds both ends of each pair until main returns: a slave's path under /dev/pts goes away
    // once its master is closed.
    std::vector<CUniqueFd> keep;
    std::vector<std::string> paths;
    for (int i = 0; i < ptys; ++i) {
        int m = -1, s = -1;
        char name[256] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "bench_ports: no pseudo-terminal\n");
            return 1;
        }
        keep.emplace_back(m);
        keep.emplace_back(s);
        paths.push_back(name);
    }

    CPortMap map;
    CPortList list(map);
    map.Refresh();
    for (const std::string& p : paths)
        map.Register(p);
    // This first listing runs before the timed rounds, so its cost is not in the figures.
    const size_t listed = list.List().size();

    std::printf("processes in /proc: %d; machine ports: %zu; pseudo-terminals: %d; listed: %zu; rounds: %d\n",
                ProcessCount(), EnumerateSystemPorts().size(), ptys, listed, rounds);
    Report("machine ports (/sys/class/tty)", rounds, [] { EnumerateSystemPorts(); });
    // Looks for holders of the pseudo-terminals alone; with 0 of them the scan gets an empty list.
    Report("holder scan of /proc", rounds, [&paths] { FindPortHolders(paths); });
    Report("one refresh of the list", rounds, [&list] { list.List(); });
    return 0;
}
