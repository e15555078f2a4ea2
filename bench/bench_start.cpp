// Where tiklo's start goes, and what it costs at rest. Starts a private Xvfb
// and, in it, cold-starts the real `tiklo`, `tiklo --demo` and a bare Qt
// dialog (bench_bare_dialog: an editable combo box and a button) in turn, each
// to the first paint of its dialog (the port dialog for tiklo), which each
// marks in the file TIKLO_PHASES names. Prints, for each, the median and the
// worst time from the start of the process to that paint and the memory then
// (VmHWM, VmRSS), and the ratios of the medians: tiklo and tiklo --demo to
// the bare dialog, tiklo to tiklo --demo. Every run has a settings directory
// of its own (no port remembered).
//
// --phases   also the median time of each phase of the start (from the marks
//            each program writes), from the process's start
// --rest S   also what the program costs at rest, over S seconds each: the
//            port dialog of `tiklo` left open, and the main window of
//            `tiklo --demo` with the simulated unit connected (Enter pressed
//            in the port dialog with xdotool): the CPU share of the whole
//            process (all its threads) and its wake-ups per second (the
//            voluntary context switches of all its threads), in all and by
//            thread
//
// Run: build/default/bin/bench_start [runs (9)] [--phases] [--rest SECONDS]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

long long NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Starts `argv` with `env` added to this process's environment; 0 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdoutFd = -1)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(env.begin(), env.end(),
                                          [&name](const std::string& s) { return s.substr(0, s.find('=')) == name; });
        if (!replaced && name != "QT_QPA_PLATFORM")
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// A private X display, ended with the benchmark.
class CXvfb {
public:
    CXvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                       "1280x1024x24"},
                      {});
        ::close(fds[1]);
        char buffer[32] = {};
        const ssize_t n = m_pid ? ::read(fds[0], buffer, sizeof buffer - 1) : 0;
        ::close(fds[0]);
        if (n > 0)
            m_display = ":" + std::to_string(std::atoi(buffer));
    }
    ~CXvfb()
    {
        if (m_pid)
            Stop(m_pid);
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

// The marks a program wrote: name -> microseconds.
std::map<std::string, long long> ReadMarks(const fs::path& file)
{
    std::map<std::string, long long> marks;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.rfind(' ');
        if (space != std::string::npos)
            marks.emplace(line.substr(0, space), std::atoll(line.c_str() + space + 1));
    }
    return marks;
}

// A field of /proc/PID/status in kB.
long long StatusField(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    }
    return 0;
}

struct Run {
    double ms = 0;  // to the first paint
    long long hwmKb = 0;
    long long rssKb = 0;
    std::map<std::string, double> phases;  // ms from the process's start
};

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<Run> runs;
};

// Starts the program and waits for its first paint; the process is left
// running when `keep` is given (stored there), else ended.
std::optional<Run> StartOnce(const Program& program, const std::string& display, const fs::path& work,
                             pid_t* keep = nullptr)
{
    static int serial = 0;
    const fs::path dir = work / ("run" + std::to_string(++serial));
    fs::create_directories(dir / "config");
    const fs::path marks = dir / "phases";
    const long long start = NowUs();
    const pid_t pid =
        Spawn(program.argv, {"DISPLAY=" + display, "TIKLO_PHASES=" + marks.string(), "HOME=" + dir.string(),
                             "XDG_CONFIG_HOME=" + (dir / "config").string(),
                             "XDG_DATA_HOME=" + (dir / "data").string(), "QT_QPA_PLATFORM=xcb"});
    if (!pid)
        return std::nullopt;
    std::optional<Run> run;
    for (int i = 0; i < 20000 && !run; ++i) {
        const std::map<std::string, long long> seen = ReadMarks(marks);
        if (const auto paint = seen.find("first paint"); paint != seen.end()) {
            run.emplace();
            run->hwmKb = StatusField(pid, "VmHWM");
            run->rssKb = StatusField(pid, "VmRSS");
            run->ms = static_cast<double>(paint->second - start) / 1000.0;
            for (const auto& [name, at] : seen)
                run->phases[name] = static_cast<double>(at - start) / 1000.0;
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (keep && run)
        *keep = pid;
    else
        Stop(pid);
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
double MedianOf(const std::vector<Run>& runs, F field)
{
    std::vector<double> values;
    for (const Run& r : runs)
        values.push_back(static_cast<double>(field(r)));
    return Median(values);
}

template <typename F>
double WorstOf(const std::vector<Run>& runs, F field)
{
    double worst = 0;
    for (const Run& r : runs)
        worst = std::max(worst, static_cast<double>(field(r)));
    return worst;
}

// One thread of a process: its name, voluntary context switches and CPU
// time in ms (from the scheduler's own account where the kernel keeps one,
// to the nanosecond; else in clock ticks).
struct ThreadUse {
    std::string name;
    long long switches = 0;
    double cpuMs = 0;
};

std::map<long, ThreadUse> ThreadsOf(pid_t pid)
{
    std::map<long, ThreadUse> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        ThreadUse use;
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, use.name);
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                use.switches = std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
        }
        bool exact = false;
        std::ifstream sched(task.path() / "sched");
        for (std::string line; std::getline(sched, line);) {
            if (line.rfind("se.sum_exec_runtime", 0) == 0 && line.find(':') != std::string::npos) {
                use.cpuMs = std::atof(line.c_str() + line.find(':') + 1);
                exact = true;
            }
        }
        if (!exact) {
            std::ifstream statFile(task.path() / "stat");
            const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
            std::istringstream fields(stat.substr(stat.rfind(')') + 2));
            std::string value;
            long long ticks = 0;
            for (int i = 3; i <= 15 && fields >> value; ++i) {
                if (i == 14 || i == 15)
                    ticks += std::atoll(value.c_str());
            }
            use.cpuMs = static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
        threads[std::atol(task.path().filename().c_str())] = use;
    }
    return threads;
}

// The program's CPU share and wake-ups while it rests for `seconds`, in all
// and by thread.
void MeasureRest(const char* what, pid_t pid, int seconds)
{
    const std::map<long, ThreadUse> before = ThreadsOf(pid);
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::map<long, ThreadUse> after = ThreadsOf(pid);
    const double wall = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    double cpu = 0;
    long long switches = 0;
    std::string byThread;
    for (const auto& [tid, use] : after) {
        const auto was = before.find(tid);
        const ThreadUse start = was != before.end() ? was->second : ThreadUse {};
        cpu += use.cpuMs - start.cpuMs;
        switches += use.switches - start.switches;
        char part[160];
        std::snprintf(part, sizeof part, "    %-16s %5.2f wake-ups a second, CPU %.1f ms\n", use.name.c_str(),
                      static_cast<double>(use.switches - start.switches) * 1000.0 / wall, use.cpuMs - start.cpuMs);
        byThread += part;
    }
    std::printf("%s, at rest %.0f s: CPU %.1f ms = %.3f %% of wall; %.2f wake-ups a second (%lld voluntary "
                "context switches, all threads)\n%s",
                what, wall / 1000, cpu, 100.0 * cpu / wall, static_cast<double>(switches) * 1000.0 / wall, switches,
                byThread.c_str());
}

// The id of the first window titled `title` on `display`, by xdotool; empty when none.
std::string FindWindow(const std::string& display, const std::string& title)
{
    const std::string command = "DISPLAY=" + display + " xdotool search --name '" + title + "' 2>/dev/null";
    std::string id;
    if (std::FILE* out = ::popen(command.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, out))
            id = std::to_string(std::atoll(line));
        ::pclose(out);
    }
    return id == "0" ? std::string() : id;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 9;
    bool phases = false;
    int restSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--phases")
            phases = true;
        else if (arg == "--rest" && i + 1 < argc)
            restSeconds = std::max(1, std::atoi(argv[++i]));
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const CXvfb xvfb;
    if (xvfb.Display().empty()) {
        std::fprintf(stderr, "bench_start: Xvfb did not start\n");
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("bench_start." + std::to_string(::getpid()));
    fs::create_directories(work);

    std::vector<Program> programs = {
        {"bare dialog", {(bin / "bench_bare_dialog").string()}, {}},
        {"tiklo --demo", {(bin / "tiklo").string(), "--demo"}, {}},
        {"tiklo", {(bin / "tiklo").string()}, {}},
    };
    // One warm-up start of each (the libraries into the page cache), then
    // the programs in turn, so that the machine's moods fall on all alike.
    for (Program& p : programs)
        StartOnce(p, xvfb.Display(), work);
    for (int i = 0; i < runs; ++i) {
        for (Program& p : programs) {
            if (std::optional<Run> run = StartOnce(p, xvfb.Display(), work))
                p.runs.push_back(*run);
        }
    }
    for (const Program& p : programs) {
        if (p.runs.empty()) {
            std::fprintf(stderr, "bench_start: %s never painted\n", p.name.c_str());
            fs::remove_all(work);
            return 1;
        }
    }
    std::printf("to the first paint of the dialog, %d runs each (Xvfb %s):\n", runs, xvfb.Display().c_str());
    for (const Program& p : programs) {
        std::printf("  %-13s median %6.1f ms  worst %6.1f ms   VmHWM %6.1f MB  VmRSS %6.1f MB\n", p.name.c_str(),
                    MedianOf(p.runs, [](const Run& r) { return r.ms; }),
                    WorstOf(p.runs, [](const Run& r) { return r.ms; }),
                    MedianOf(p.runs, [](const Run& r) { return r.hwmKb; }) / 1024,
                    MedianOf(p.runs, [](const Run& r) { return r.rssKb; }) / 1024);
    }
    const auto ms = [](const Program& p) { return MedianOf(p.runs, [](const Run& r) { return r.ms; }); };
    const auto hwm = [](const Program& p) { return MedianOf(p.runs, [](const Run& r) { return r.hwmKb; }); };
    const Program& bare = programs[0];
    const Program& demo = programs[1];
    const Program& plain = programs[2];
    std::printf("ratios of the medians: time tiklo / bare %.2f, tiklo --demo / bare %.2f, tiklo / tiklo --demo "
                "%.2f; memory (VmHWM) tiklo / bare %.2f, tiklo --demo / bare %.2f\n",
                ms(plain) / ms(bare), ms(demo) / ms(bare), ms(plain) / ms(demo), hwm(plain) / hwm(bare),
                hwm(demo) / hwm(bare));

    if (phases) {
        for (const Program* p : {&bare, &demo, &plain}) {
            // The phases in the order they end.
            std::vector<std::pair<double, std::string>> order;
            for (const auto& [name, at] : p->runs.front().phases)
                order.emplace_back(at, name);
            std::sort(order.begin(), order.end());
            std::printf("phases of %s (median ms from the process's start, and the phase's own):\n", p->name.c_str());
            double before = 0;
            for (const auto& [at, name] : order) {
                std::vector<double> values;
                for (const Run& r : p->runs) {
                    if (const auto found = r.phases.find(name); found != r.phases.end())
                        values.push_back(found->second);
                }
                const double median = Median(values);
                std::printf("  %-22s %7.1f  (+%.1f)\n", name.c_str(), median, median - before);
                before = median;
            }
        }
    }

    if (restSeconds > 0) {
        pid_t pid = 0;
        if (StartOnce(plain, xvfb.Display(), work, &pid)) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            MeasureRest("port dialog (tiklo)", pid, restSeconds);
            Stop(pid);
        }
        pid = 0;
        if (StartOnce(demo, xvfb.Display(), work, &pid)) {
            const std::string id = FindWindow(xvfb.Display(), "COM");
            const std::string key = "DISPLAY=" + xvfb.Display() + " xdotool windowfocus --sync " + id +
                                    " key Return >/dev/null 2>&1";
            if (id.empty() || std::system(key.c_str()) != 0) {
                std::fprintf(stderr, "bench_start: the port dialog could not be answered (xdotool)\n");
            } else {
                // The start-up (clock set on an edge, the rows read) is over well within this.
                std::this_thread::sleep_for(std::chrono::seconds(4));
                if (!FindWindow(xvfb.Display(), "COM").empty())
                    std::fprintf(stderr, "bench_start: the port dialog is still open\n");
                MeasureRest("main window (tiklo --demo, unit connected)", pid, restSeconds);
            }
            Stop(pid);
        }
    }
    fs::remove_all(work);
    return 0;
}
