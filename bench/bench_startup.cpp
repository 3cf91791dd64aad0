// From exec to the first frame on screen: the installer's main window against
// a plain Qt window of the same size (bench_plain_window), side by side on
// the same display, several rounds, medians. A second yardstick is the same
// plain window showing two lines of text in the installer's two faces: what
// any Qt window pays before its first words are on the screen.
//
//   bench_startup [--rounds 7] [--installer PATH] [--plain PATH]
//
// Needs an X display without a window manager (bench/bench_startup.sh runs it
// under Xvfb). The root window is painted one solid colour; a new window of
// 452 x 345 pixels is mapped with no background of its own, so until its
// program paints it shows that colour. The first frame is the moment a row
// through the middle of the window shows the colour in less than 5% of its
// pixels (polled every 0.25 ms).
#include "ScratchFolder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Width = 452, Height = 345;
constexpr unsigned long RootColour = 0xff00ff;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Start {
    double mappedMs = -1, frameMs = -1;
};

Start measure(Display* display, const std::string& program, const char* argument = nullptr)
{
    const Window root = DefaultRootWindow(display);
    XSync(display, True); // drop what earlier runs left
    Start result;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), argument, nullptr);
        _exit(127);
    }
    auto elapsed = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    Window window = 0;
    int x = 0, y = 0;
    while (!window && elapsed() < 20000) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, event.xmap.window, &attributes))
                continue;
            if (attributes.width == Width && attributes.height == Height) {
                window = event.xmap.window;
                x = attributes.x;
                y = attributes.y;
                result.mappedMs = elapsed();
            }
        }
        if (!window)
            std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    while (window && elapsed() < 20000) {
        XImage* row = XGetImage(display, root, x, y + Height / 2, Width, 1, AllPlanes, ZPixmap);
        int unpainted = 0;
        if (row) {
            for (int i = 0; i < Width; ++i)
                unpainted += (XGetPixel(row, i, 0) & 0xffffff) == RootColour;
            XDestroyImage(row);
        }
        if (row && unpainted < Width / 20) {
            result.frameMs = elapsed();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Let the server repaint the root where the window was.
    XClearWindow(display, root);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return result;
}

}

int main(int argc, char** argv)
{
    int rounds = 7;
    std::string installer = MERIK_BINARY_DIR "/installer/installer";
    std::string plain = MERIK_BINARY_DIR "/bench/bench_plain_window";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--rounds")
            rounds = std::stoi(value);
        else if (key == "--installer")
            installer = value;
        else if (key == "--plain")
            plain = value;
        else {
            std::fprintf(stderr, "bench_startup: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, RootColour);
    XClearWindow(display, root);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    // The installer reads install.ini from its own folder: a copy of both, on tmpfs.
    const ScratchFolder scratch((fs::exists("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) + "/merik-bench-start-");
    if (scratch.path().empty())
        return 1;
    const std::string& work = scratch.path();
    fs::copy_file(installer, work + "/installer");
    fs::copy_file(MERIK_SOURCE_DIR "/demo/install.ini", work + "/install.ini");
    fs::copy_file(plain, work + "/plain");

    // Each round starts the three in a rotating order.
    struct Contender {
        const char* name;
        std::string program;
        const char* argument;
        std::vector<double> frames, maps;
    };
    std::vector<Contender> contenders {
        { "installer", work + "/installer", nullptr, {}, {} },
        { "plain Qt window", work + "/plain", nullptr, {}, {} },
        { "plain Qt window with two lines of text", work + "/plain", "--text", {}, {} },
    };
    for (const Contender& c : contenders)
        measure(display, c.program, c.argument); // a first run that only warms the file cache
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        std::vector<Start> starts(contenders.size());
        for (size_t k = 0; k < contenders.size(); ++k) {
            const size_t i = (k + size_t(round)) % contenders.size();
            starts[i] = measure(display, contenders[i].program, contenders[i].argument);
        }
        std::string line;
        for (size_t i = 0; i < contenders.size(); ++i) {
            if (starts[i].frameMs < 0) {
                std::fprintf(stderr, "bench_startup: no first frame seen of the %s\n", contenders[i].name);
                status = 1;
            }
            contenders[i].frames.push_back(starts[i].frameMs);
            contenders[i].maps.push_back(starts[i].mappedMs);
            char part[160];
            std::snprintf(part, sizeof part, "%s%s mapped %.1f ms, first frame %.1f ms", i ? "; " : "", contenders[i].name,
                starts[i].mappedMs, starts[i].frameMs);
            line += part;
        }
        std::fprintf(stderr, "round %d: %s; ratio %.2f, to the window with text %.2f\n", round + 1, line.c_str(),
            starts[0].frameMs / starts[1].frameMs, starts[0].frameMs / starts[2].frameMs);
    }
    XCloseDisplay(display);
    if (status != 0)
        return status;
    std::string figures;
    for (const Contender& c : contenders) {
        char part[200];
        std::snprintf(part, sizeof part, "%s%s first frame %.1f ms (mapped %.1f ms; range %.1f..%.1f)",
            figures.empty() ? "" : ", ", c.name, median(c.frames), median(c.maps),
            *std::min_element(c.frames.begin(), c.frames.end()), *std::max_element(c.frames.begin(), c.frames.end()));
        figures += part;
    }
    // The installer's time over a yardstick's, round by round.
    const auto ratiosTo = [&contenders](const Contender& yardstick) {
        std::vector<double> ratios;
        for (size_t round = 0; round < yardstick.frames.size(); ++round)
            ratios.push_back(contenders[0].frames[round] / yardstick.frames[round]);
        return ratios;
    };
    const std::vector<double> ratios = ratiosTo(contenders[1]);
    const double installerFrame = median(contenders[0].frames);
    std::printf("bench_startup: %d rounds, medians: %s; installer / plain window: ratio of medians %.2f, median of "
                "ratios %.2f (range %.2f..%.2f); installer / plain window with text: ratio of medians %.2f, median of "
                "ratios %.2f\n",
        rounds, figures.c_str(), installerFrame / median(contenders[1].frames), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        installerFrame / median(contenders[2].frames), median(ratiosTo(contenders[2])));
    return 0;
}
