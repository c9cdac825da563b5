// Unpacking with unpack_7z against `7zz x` of the same archive into a fresh folder, each in a process of its
// own so that its peak memory is its own: an archive of about 300 MB made with 7zz's default settings, the
// same data with 16 MB LZMA2 blocks (-m0=LZMA2:c=16m), and 100,000 small files. Prints the best time of a few
// runs of each, their ratio and both peak memories. Targets: at most 1.1x and 7zz's peak + 32 MB for the two
// large archives, at most 1.5x for the small files.
//   bench_unpack [MB] [REPETITIONS]     defaults: 300 MB, 3 repetitions
//   bench_unpack --child ARCHIVE FOLDER (used by the benchmark itself: one unpack_7z)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AutoProcess.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Game archives mix already-compressed data with text and tables that compress well.
void make_large_files(const fs::path& folder, long long megabytes) {
    std::mt19937_64 random(42);
    const char* words[] = {"unit",  "weapon", "armor",  "speed",  "range",  "damage", "texture", "model",
                           "sound", "effect", "Allied", "Soviet", "Empire", "=",      "\r\n",    "1.25"};
    const int files = 30;
    const size_t file_size = static_cast<size_t>(megabytes) * 1000 * 1000 / files;
    std::string data(file_size, '\0');
    for (int f = 0; f < files; ++f) {
        size_t i = 0;
        while (i < file_size) {
            size_t block = std::min<size_t>(64 * 1024, file_size - i);
            if (random() % 3 == 0) {
                for (size_t j = 0; j < block; j += 8) {
                    uint64_t r = random();
                    std::memcpy(&data[i + j], &r, std::min<size_t>(8, block - j));
                }
            } else {
                size_t end = i + block;
                size_t j = i;
                while (j < end) {
                    const char* w = words[random() % 16];
                    size_t n = std::min(std::strlen(w), end - j);
                    std::memcpy(&data[j], w, n);
                    j += n;
                }
            }
            i += block;
        }
        fs::path dir = folder / ("dir" + std::to_string(f % 5));
        fs::create_directories(dir);
        std::ofstream(dir / ("data" + std::to_string(f) + ".big"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

// 1,000 folders of 100 small text files each, as a mod's many little definition and script files.
void make_small_files(const fs::path& folder) {
    std::mt19937_64 random(7);
    for (int d = 0; d < 1000; ++d) {
        fs::path dir = folder / ("folder" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            std::string text;
            size_t size = 100 + random() % 1900;
            while (text.size() < size) {
                text += "weapon" + std::to_string(random() % 1000) + " = " + std::to_string(random() % 97) +
                        "\r\n";
            }
            std::ofstream(dir / ("file" + std::to_string(f) + ".ini"), std::ios::binary) << text;
        }
    }
}

bool pack(const fs::path& stage, const std::string& options, const fs::path& archive) {
    std::string command = "cd '" + stage.string() + "' && 7zz a -t7z -bd -y " + options + " '" +
                          archive.string() + "' . > /dev/null";
    return std::system(command.c_str()) == 0;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

/// Runs `argv` in a child process: its wall time, its peak resident memory and whether it exited with 0.
Run run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    Run run;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Comparison {
    Run reference;
    Run ours;
};

/// The best time and the highest peak of `repetitions` runs of each side, into fresh folders.
Comparison compare(const fs::path& archive, const fs::path& work, int repetitions, bool& failed) {
    Comparison best;
    best.reference.seconds = best.ours.seconds = 1e9;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (int r = 0; r < repetitions; ++r) {
        fs::remove_all(work / "ref");
        // Neither side may pay for the other's dirty pages.
        std::system("sync");
        Run ref = run_child({"7zz", "x", "-bd", "-y", "-o" + (work / "ref").string(), archive.string()});
        fs::remove_all(work / "ref");
        fs::remove_all(work / "ours");
        fs::create_directories(work / "ours");
        std::system("sync");
        Run ours = run_child({self, "--child", archive.string(), (work / "ours").string()});
        fs::remove_all(work / "ours");
        if (!ref.ok || !ours.ok) {
            std::fprintf(stderr, "bench_unpack: %s failed\n", !ref.ok ? "7zz x" : "unpack_7z");
            failed = true;
        }
        best.reference.seconds = std::min(best.reference.seconds, ref.seconds);
        best.ours.seconds = std::min(best.ours.seconds, ours.seconds);
        best.reference.peak_kib = std::max(best.reference.peak_kib, ref.peak_kib);
        best.ours.peak_kib = std::max(best.ours.peak_kib, ours.peak_kib);
    }
    return best;
}

void report(const char* what, const fs::path& archive, const Comparison& c, double time_target,
            bool memory_target) {
    double ratio = c.ours.seconds / c.reference.seconds;
    double extra_mb = static_cast<double>(c.ours.peak_kib - c.reference.peak_kib) / 1024.0;
    std::printf(
        "unpack %s (archive %.0f MB): 7zz x %.2f s / %.0f MB peak, unpack_7z %.2f s / %.0f MB peak; "
        "ratio %.2f (target <= %.1f)",
        what, static_cast<double>(fs::file_size(archive)) / 1e6, c.reference.seconds,
        static_cast<double>(c.reference.peak_kib) / 1024.0, c.ours.seconds,
        static_cast<double>(c.ours.peak_kib) / 1024.0, ratio, time_target);
    if (memory_target) {
        std::printf(", peak %+.0f MB (target <= +32)", extra_mb);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        Result<Nothing> result = unpack_7z(argv[2], argv[3]);
        if (!result.ok) {
            std::fprintf(stderr, "bench_unpack: %s\n", result.error.c_str());
            return 1;
        }
        return 0;
    }
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 300;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    const testsupport::TempDir work_dir("sarnquill-bench-unpack");
    const fs::path& work = work_dir.path();
    make_large_files(work / "large", megabytes);
    make_small_files(work / "small");
    const fs::path default_archive = work / "default.7z";
    const fs::path blocks_archive = work / "blocks16m.7z";
    const fs::path small_archive = work / "small.7z";
    if (!pack(work / "large", "", default_archive) ||
        !pack(work / "large", "-m0=LZMA2:c=16m", blocks_archive) ||
        !pack(work / "small", "", small_archive)) {
        std::fprintf(stderr, "bench_unpack: 7zz a failed\n");
        return 1;
    }
    fs::remove_all(work / "large");
    fs::remove_all(work / "small");

    bool failed = false;
    char what[64];
    std::snprintf(what, sizeof what, "%lld MB, 7zz's defaults", megabytes);
    report(what, default_archive, compare(default_archive, work, repetitions, failed), 1.1, true);
    std::snprintf(what, sizeof what, "%lld MB, 16 MB LZMA2 blocks", megabytes);
    report(what, blocks_archive, compare(blocks_archive, work, repetitions, failed), 1.1, true);
    report("100,000 small files", small_archive, compare(small_archive, work, repetitions, failed), 1.5,
           false);
    return failed ? 1 : 0;
}
