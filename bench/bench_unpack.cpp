// Unpacking a 7z of about 300 MB (LZMA2, `7zz a -mx=5`) with unpack_7z against `7zz x` of the same
// archive into a fresh folder. Prints the best of a few runs of each and their ratio (target: at most 1.8).
//   bench_unpack [MB] [REPETITIONS]     defaults: 300 MB, 3 repetitions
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

#include "AutoProcess.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Game archives mix already-compressed data with text and tables that compress well.
void make_files(const fs::path& folder, long long megabytes) {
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
        fs::create_directories(folder / ("dir" + std::to_string(f % 5)));
        std::ofstream(folder / ("dir" + std::to_string(f % 5)) / ("data" + std::to_string(f) + ".big"),
                      std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 300;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::path work = fs::temp_directory_path() / ("sarnquill-bench-unpack-" + std::to_string(getpid()));
    fs::remove_all(work);
    make_files(work / "stage", megabytes);
    const fs::path archive = work / "mod.7z";
    std::string pack = "cd '" + (work / "stage").string() + "' && 7zz a -t7z -mx=5 -bd -y '" +
                       archive.string() + "' . > /dev/null";
    if (std::system(pack.c_str()) != 0) {
        std::fprintf(stderr, "bench_unpack: 7zz a failed\n");
        return 1;
    }

    double best_7zz = 1e9;
    double best_ours = 1e9;
    int status = 0;
    for (int r = 0; r < repetitions; ++r) {
        fs::remove_all(work / "ref");
        // Neither side may pay for the other's dirty pages.
        std::system("sync");
        auto start = Clock::now();
        std::string extract =
            "7zz x -bd -y -o'" + (work / "ref").string() + "' '" + archive.string() + "' > /dev/null";
        if (std::system(extract.c_str()) != 0) {
            std::fprintf(stderr, "bench_unpack: 7zz x failed\n");
            return 1;
        }
        best_7zz = std::min(best_7zz, seconds_since(start));

        fs::remove_all(work / "ours");
        fs::create_directories(work / "ours");
        std::system("sync");
        start = Clock::now();
        Result<Nothing> result = unpack_7z(archive.string(), (work / "ours").string());
        best_ours = std::min(best_ours, seconds_since(start));
        if (!result.ok) {
            std::fprintf(stderr, "bench_unpack: %s\n", result.error.c_str());
            status = 1;
        }
    }
    std::printf(
        "unpack %lld MB (archive %.0f MB): 7zz x %.2f s, unpack_7z %.2f s; ratio %.2f (target <= 1.8)\n",
        megabytes, static_cast<double>(fs::file_size(archive)) / 1e6, best_7zz, best_ours,
        best_ours / best_7zz);
    fs::remove_all(work);
    return status;
}
