// The Documents, mod and game folders, and mod discovery.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "AutoProcess.h"

namespace fs = std::filesystem;

namespace {

// Locates the game and its mods: the Mods folder is derived from Documents, the install folder is
// read from the registry, and definition files are collected from a given folder. The lookups are
// independent and keep no state. The registry and mod lookups report expected failures in a
// Result, while the Mods path lookup throws when an environment variable it needs is unset.
const char* const kDefaultRegBase = "SOFTWARE\\WOW6432Node";
const char* const kRa3Key = "\\Electronic Arts\\Electronic Arts\\Red Alert 3";
const char* const kNotInstalled = "未找到RA3根目录,你确定安装了吗?或尝试修复注册表";
const char* const kNoMods = "mod文件夹下无mod";

bool is_definition_file(std::string_view name) {
    return platform::equal_ascii_no_case(name_extension(name), ".skudef");
}

// Appends the definition files of `folder` to `defs` and, when `subfolders` is given, its sub-folders to it.
void scan_folder(const std::string& folder, std::vector<std::string>& defs,
                 std::vector<std::string>* subfolders) {
    // A folder that cannot be listed makes the iterator throw, which passes through get_mods
    // rather than becoming a failed Result. Entries arrive in no specified order.
    for (const fs::directory_entry& entry : fs::directory_iterator(platform::to_path(folder))) {
        std::optional<std::string> utf8 = platform::utf8_name(entry.path().filename());
        if (!utf8) {
            continue;  // a name without UTF-8 text could not be named again by the rest of the program
        }
        const std::string& name = *utf8;
        bool definition = is_definition_file(name);
        bool subfolder = false;
        if (subfolders) {
            std::error_code ec;
            subfolder = entry.is_directory(ec);  // follows links; a broken link is no folder
        }
        if (!definition && !subfolder) {
            continue;
        }
        std::string full = platform::join(folder, name);
        // A folder named "x.skudef" lands in both lists, so the copy into `subfolders` must come
        // before `full` is moved from.
        if (subfolder) {
            subfolders->push_back(full);
        }
        if (definition) {
            defs.push_back(std::move(full));
        }
    }
}

}  // namespace

// The result is a view into `name`, dot included, and must not outlive it: "a.b.skudef" gives
// ".skudef".
std::string_view name_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    // Leading dots belong to the stem: ".skudef" and "..skudef" have no extension.
    size_t first_other = name.find_first_not_of('.');
    if (first_other == std::string_view::npos || first_other > dot) {
        return {};
    }
    return name.substr(dot);
}

std::pair<std::string, std::string> get_mod_path() {
    std::string documents = platform::documents_folder();
    if (documents.empty()) {
        std::optional<std::string> system_root = platform::get_env("SYSTEMROOT");
        if (!system_root) {
            throw std::runtime_error("环境变量SYSTEMROOT未设置");
        }
        std::optional<std::string> home_path = platform::get_env("HOMEPATH");
        if (!home_path) {
            throw std::runtime_error("环境变量HOMEPATH未设置");
        }
        // HOMEPATH carries no drive letter, so the drive comes from SYSTEMROOT.
        documents = platform::join(platform::join(platform::drive_part_windows(*system_root), *home_path),
                                   "Documents");
    }
    std::string mods = platform::join(platform::join(documents, "Red Alert 3"), "Mods");
    return {documents, mods};
}

Result<std::string> get_ra3_path(std::optional<std::string> base_reg_path,
                                 const platform::Registry& registry) {
    std::string base = base_reg_path ? *base_reg_path : kDefaultRegBase;
    platform::RegistryValue value = registry.read_local_machine(base + kRa3Key, "Install Dir");
    switch (value.status) {
        case platform::RegistryValue::Status::ok:
            return {true, value.data, {}};
        case platform::RegistryValue::Status::not_found:
            // Only the default base gets a second try. The retry passes a different base, so a
            // second miss ends the recursion with kNotInstalled; a read error is never retried.
            if (base == kDefaultRegBase) {
                return get_ra3_path(std::string("SOFTWARE\\"), registry);
            }
            return {false, {}, kNotInstalled};
        case platform::RegistryValue::Status::error:
            break;
    }
    return {false, {}, value.error};
}

Result<std::vector<std::string>> get_mods(const std::string& base_path) {
    if (!platform::path_exists(base_path)) {
        return {false, {}, "未找到" + base_path};
    }
    std::vector<std::string> defs;
    std::vector<std::string> subfolders;
    scan_folder(base_path, defs, &subfolders);
    if (defs.empty() && subfolders.empty()) {
        return {false, {}, kNoMods};
    }
    // Passing nullptr keeps the search one level deep and leaves `subfolders` unchanged while it
    // is iterated: A/x.skudef is found under the base folder, A/B/x.skudef is not.
    for (const std::string& sub : subfolders) {
        scan_folder(sub, defs, nullptr);
    }
    if (defs.empty()) {
        return {false, {}, kNoMods};
    }
    return {true, std::move(defs), {}};
}
