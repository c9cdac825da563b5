// Stand-ins for the Windows shell and registry on systems that have neither.
#include <cstdlib>
#include <cstring>

#include "AutoProcess.h"  // the strict UTF-8 check
#include "platform/platform.h"

extern char** environ;

namespace platform {

std::string documents_folder() {
    std::optional<std::string> home = get_env("HOME");
    if (!home || home->empty()) {
        return {};
    }
    return join_posix(*home, "Documents");
}

namespace {

// This system keeps no registry: every key is missing.
class EmptyRegistry final : public Registry {
public:
    RegistryValue read_local_machine(const std::string&, const std::string&) const override { return {}; }
};

}  // namespace

const Registry& system_registry() {
    static const EmptyRegistry registry;
    return registry;
}

std::optional<std::string> get_env(std::string_view name) {
    // An exact match wins over one that differs in case.
    std::string exact(name);
    if (const char* value = std::getenv(exact.c_str())) {
        return std::string(value);
    }
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        if (eq && equal_ascii_no_case(std::string_view(*entry, static_cast<size_t>(eq - *entry)), name)) {
            return std::string(eq + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::string> utf8_name(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace platform
