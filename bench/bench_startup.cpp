// Start-up to the first shown window: Sarnquill against a program that shows the same form and nothing else,
// with the same Qt, so that the ratio is what Sarnquill adds to Qt's own cost of the form (its layout and
// fonts). Prints the medians and their ratio (target: at most 1.1). Offscreen unless QT_QPA_PLATFORM says
// otherwise; under Xvfb: xvfb-run -a env QT_QPA_PLATFORM=xcb bench_startup
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "loopback_listener.h"
#include "median.h"
#include "temporary_home.h"

namespace fs = std::filesystem;
using testsupport::median;

namespace {

// A host on 127.0.0.1 that takes connections and never answers: a real host across the network has not
// answered yet when the window first shows, so the fetches are in flight and no reply's handling races the
// first frame. Returns its base URL; `listener` is drained of finished connections between runs.
std::string silent_host(int& listener) {
    int port = 0;
    listener = testsupport::listen_on_loopback(port, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, SOMAXCONN);
    if (listener < 0) {
        std::perror("listener");
        std::exit(1);
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

void drain(int listener) {
    for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        close(client);
    }
}

double run_once(const std::string& child, bool form_only, const std::string& host) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(child.c_str(), child.c_str(), form_only ? "form" : "sarnquill", host.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    auto shown = std::chrono::steady_clock::now();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the %s start-up failed\n", form_only ? "form-only" : "Sarnquill");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(shown - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string child = (fs::path(argv[0]).parent_path() / "bench_startup_child").string();
    int runs = argc > 1 ? std::atoi(argv[1]) : 21;

    // A HOME with one mod, so that the scan and the first mod's definition file are part of the start-up.
    const testsupport::TemporaryHome home;
    const fs::path mod = home.mods() / "Example";
    testsupport::write_file(mod / "Example.skudef",
                            "mod-game 1.12\r\nadd-big data.big\r\nadd-big maps.big\r\n");
    testsupport::write_file(mod / "data.big", "x");
    if (!getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    int listener = -1;
    const std::string host = silent_host(listener);
    std::vector<double> form, ours;
    run_once(child, true, host);  // warm the caches for both
    run_once(child, false, host);
    for (int i = 0; i < runs; ++i) {
        drain(listener);
        form.push_back(run_once(child, true, host));
        ours.push_back(run_once(child, false, host));
    }
    close(listener);
    double f = median(form), o = median(ours);
    std::printf(
        "start-up to first shown window: the form alone %.1f ms, Sarnquill %.1f ms, ratio %.2f "
        "(target <= 1.1)\n",
        f, o, o / f);
    return 0;
}
