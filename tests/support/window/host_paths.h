// The URL paths at which the two hosts serve what a window fetches at start-up, written out as a test
// expects them rather than taken from the program.
#pragma once

#include <string>

namespace testsupport {

inline const std::string kCataloguePath = "/Brellowick/Wendlecove/raw/branch/master/mods.json";
inline const std::string kVersionPath = "/files/RA3mods/Sarnquill.json";
inline const std::string kUpdateLogPath = "/files/RA3mods/更新日志.txt";

}  // namespace testsupport
