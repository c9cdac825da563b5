// Environment variables set for the length of a test. Builds for Linux and, with mingw-w64, for Windows.
#pragma once

#include <cstdlib>
#include <list>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/platform.h"

namespace testsupport {

/// Sets the variable `name` to `value`, or removes it when there is none.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    std::wstring wide_name = platform::to_path(name).wstring();
    SetEnvironmentVariableW(wide_name.c_str(), value ? platform::to_path(*value).wstring().c_str() : nullptr);
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

/// The variable of exactly this name (any case on Windows, where names are alike in any case).
inline std::optional<std::string> exact_env(const std::string& name) {
#ifdef _WIN32
    return platform::get_env(name);
#else
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

/// Sets (or removes) one variable for the life of the object, then restores what it was.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value)
        : name_(name), old_(exact_env(name)) {
        set_env(name_, value);
    }
    ~ScopedEnv() { set_env(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// Removes the named variables for the life of the object, then restores each.
class ClearedEnv {
public:
    explicit ClearedEnv(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            cleared_.emplace_back(name, std::nullopt);
        }
    }

private:
    std::list<ScopedEnv> cleared_;
};

}  // namespace testsupport
