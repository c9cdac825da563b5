// Scanning a large mod base folder: get_mods against `find BASE -maxdepth 2 -iname '*.skudef'` on the same
// folder, warm cache. Prints the medians and their ratio (target: at most 1.2).
//   bench_scan [MODS] [REPETITIONS]     defaults: 10000 mods, 7 repetitions
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AutoProcess.h"
#include "median.h"
#include "temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using testsupport::median;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One definition file and a few archives per mod, as a real mod folder holds.
void build_base(const fs::path& base, int mods) {
    for (int i = 0; i < mods; ++i) {
        std::string name = "mod" + std::to_string(i);
        fs::path folder = base / name;
        fs::create_directories(folder);
        std::ofstream(folder / (name + ".skudef")) << "mod-game 1.12\nadd-big data.big\nadd-big maps.big\n";
        for (const char* archive : {"data.big", "maps.big", "audio.big"}) {
            std::ofstream(folder / archive) << "BIGF";
        }
    }
}

// Runs find with its output thrown away and returns how long it took; no shell in between.
double time_find(const std::string& base) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"find", base, "-maxdepth", "2", "-iname", "*.skudef"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("find");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = milliseconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "find failed\n");
        std::exit(1);
    }
    return elapsed;
}

double time_get_mods(const std::string& base, int expected) {
    Clock::time_point start = Clock::now();
    Result<std::vector<std::string>> result = get_mods(base);
    double elapsed = milliseconds_since(start);
    if (!result.ok || static_cast<int>(result.value.size()) != expected) {
        std::fprintf(stderr, "get_mods found %zu mods, not %d\n", result.value.size(), expected);
        std::exit(1);
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    int mods = argc > 1 ? std::atoi(argv[1]) : 10000;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
    if (mods < 1 || repetitions < 1) {
        std::fprintf(stderr, "usage: bench_scan [MODS] [REPETITIONS]\n");
        return 2;
    }
    const testsupport::TempDir work("sarnquill-bench-scan");
    const fs::path& base = work.path();
    build_base(base, mods);
    const std::string text = platform::from_path(base);

    // Warm the cache for both, then alternate so that neither profits from running second.
    time_find(text);
    time_get_mods(text, mods);
    std::vector<double> ours;
    std::vector<double> reference;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(time_get_mods(text, mods));
        reference.push_back(time_find(text));
    }

    double ratio = median(ours) / median(reference);
    std::printf("scan of %d mod folders: get_mods %.2f ms, find %.2f ms (medians of %d)\n", mods,
                median(ours), median(reference), repetitions);
    std::printf("ratio %.2f (target: at most 1.2)\n", ratio);
    return 0;
}
