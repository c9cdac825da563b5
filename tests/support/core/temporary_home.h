// A temporary HOME: where the core's stand-in shell finds the Documents folder on Linux. Qt-free.
#pragma once

#include <filesystem>

#include "environment.h"
#include "temp_dir.h"

namespace testsupport {

/// A fresh folder set as HOME for the life of the object, removed afterwards.
class TemporaryHome {
public:
    TemporaryHome() : env_("HOME", dir_.text()) {}

    const std::filesystem::path& path() const { return dir_.path(); }
    /// The default mod folder below this HOME (not made until a test makes it).
    std::filesystem::path mods() const { return dir_.path() / "Documents" / "Red Alert 3" / "Mods"; }

private:
    TempDir dir_{"sarnquill-home"};
    ScopedEnv env_;
};

}  // namespace testsupport
