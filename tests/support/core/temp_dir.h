// Temporary folders for tests that touch real files, and what a folder holds. Builds for Linux and, with
// mingw-w64, for Windows.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <stdlib.h>  // mkdtemp
#endif

#include "platform/platform.h"

namespace testsupport {

/// A fresh folder below the system's temporary folder, made under a new name (never one that exists) and
/// removed with everything in it, even after a test took rights away from a folder inside.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "sarnquill-test") {
#ifdef _WIN32
        std::random_device random;
        // create_directory makes the folder only when the name is new, as mkdtemp does.
        do {
            path_ = std::filesystem::temp_directory_path() /
                    platform::to_path(prefix + "-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
#else
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(name.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = name;
#endif
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }
    /// The folder's own text in UTF-8, as a caller hands a folder to the core.
    std::string text() const {
        return platform::from_path(path_);
    }

private:
    std::filesystem::path path_;
};

/// The entry names of `folder` in UTF-8, in the order the file system lists them.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(platform::from_path(entry.path().filename()));
    }
    return names;
}

}  // namespace testsupport
