// Start-up time and resident memory of VELTARUtility, for a user who opens no
// chart: from exec to the main window being mapped on the X display, and the
// resident set 3 s after start. Several programs are measured in one run,
// alternating, so that the machine's state weighs on all alike:
//   xvfb-run -a build/bench/bench_startup OLD/VELTARUtility build/bin/VELTARUtility [runs]
// One program alone is measured when only one is given. With two or more, the
// last is the yardstick: the others' medians are printed as ratios to its.
// A program argument may carry environment assignments and arguments,
// separated by spaces: "HOME=/tmp/h gtkterm -p /dev/pts/3" (bench_x_peers
// startup runs ours beside GTKTerm that way, under a window manager). Each run
// gets a fresh Printer.ini folder (VELTAR_CONFIG_DIR) with English as the
// language. The first window mapped as a child of the root window counts: the
// main window without a window manager, its frame with one.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long rssKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Sample {
    double startMs = -1;
    long rss = -1;
};

// Starts program, waits for a MapNotify of a child of the root window (the
// main window: no window manager, no other client), then 3 s, reads VmRSS and
// ends the program.
// "NAME=value ... program arg ...": the assignments and the command line.
struct Command {
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
};

Command parseCommand(const std::string &line)
{
    Command command;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        std::string word = line.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (command.arguments.empty() && word.find('=') != std::string::npos && word.front() != '/')
            command.environment.push_back(word);
        else
            command.arguments.push_back(word);
    }
    return command;
}

Sample measure(xcb_connection_t *x, const char *program)
{
    const Command command = parseCommand(program);
    if (command.arguments.empty())
        return {};
    char dirTemplate[] = "/tmp/veltar-startup-XXXXXX";
    const char *dir = ::mkdtemp(dirTemplate);
    if (!dir)
        return {};
    {
        std::ofstream ini(std::string(dir) + "/Printer.ini");
        ini << "[Printer]\nLanguage=English\n";
    }
    while (xcb_generic_event_t *stale = xcb_poll_for_event(x))
        std::free(stale);

    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VELTAR_CONFIG_DIR", dir, 1);
        for (const std::string &assignment : command.environment) {
            const std::size_t equals = assignment.find('=');
            ::setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
        }
        std::vector<char *> argv;
        for (const std::string &argument : command.arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    Sample sample;
    const int fd = xcb_get_file_descriptor(x);
    while (Clock::now() - start < std::chrono::seconds(10)) {
        xcb_generic_event_t *event = xcb_poll_for_event(x);
        if (!event) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            timeval tv{0, 1000};
            ::select(fd + 1, &fds, nullptr, nullptr, &tv);
            continue;
        }
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) {
            sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(3));
    sample.rss = rssKib(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::system((std::string("rm -rf ") + dir).c_str());
    return sample;
}

// What a program is called in the report: a plain path as given (two builds
// of one program), else its file name without environment and arguments.
std::string label(const char *program)
{
    const Command command = parseCommand(program);
    if (command.arguments.size() <= 1 && command.environment.empty())
        return program;
    const std::string &path = command.arguments.front();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [OTHER-PROGRAM] [RUNS]\n", argv[0]);
        return 2;
    }
    std::vector<const char *> programs{argv[1]};
    int runs = 10;
    for (int i = 2; i < argc; ++i) {
        if (std::strspn(argv[i], "0123456789") == std::strlen(argv[i]))
            runs = std::atoi(argv[i]);
        else
            programs.push_back(argv[i]);
    }
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "bench_startup: no X display (run under xvfb-run)\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    measure(x, programs.front()); // warms the file cache for both alike
    std::vector<std::vector<double>> ms(programs.size()), rss(programs.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t p = 0; p < programs.size(); ++p) {
            const Sample s = measure(x, programs[p]);
            if (s.startMs < 0) {
                std::fprintf(stderr, "bench_startup: %s mapped no window within 10 s\n", programs[p]);
                return 1;
            }
            ms[p].push_back(s.startMs);
            rss[p].push_back(double(s.rss));
        }
    }
    for (size_t p = 0; p < programs.size(); ++p)
        std::printf("%s: start-up median %.1f ms (min %.1f), resident after 3 s median %.0f KiB, %d runs\n",
                    label(programs[p]).c_str(), median(ms[p]), *std::min_element(ms[p].begin(), ms[p].end()), median(rss[p]),
                    runs);
    const size_t yardstick = programs.size() - 1;
    for (size_t p = 0; p + 1 < programs.size(); ++p)
        std::printf("ratio of %s to %s: start-up %.2fx, resident memory %.2fx\n", label(programs[p]).c_str(),
                    label(programs[yardstick]).c_str(),
                    median(ms[p]) / median(ms[yardstick]), median(rss[p]) / median(rss[yardstick]));
    xcb_disconnect(x);
    return 0;
}
