// Start-up time and resident memory of VELTARUtility, for a user who opens no
// chart: from exec to the main window being mapped on the X display, and the
// resident set 3 s after start. Two builds are measured in one run,
// alternating, so that the machine's state weighs on both alike:
//   xvfb-run -a build/bench/bench_startup OLD/VELTARUtility build/bin/VELTARUtility [runs]
// One build alone is measured when only one is given. Each run gets a fresh
// Printer.ini folder (VELTAR_CONFIG_DIR) with English as the language, and no
// window manager, so the first top-level window to map is the main window.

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
Sample measure(xcb_connection_t *x, const char *program)
{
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
        ::execl(program, program, static_cast<char *>(nullptr));
        std::perror(program);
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
                    programs[p], median(ms[p]), *std::min_element(ms[p].begin(), ms[p].end()), median(rss[p]),
                    runs);
    xcb_disconnect(x);
    return 0;
}
