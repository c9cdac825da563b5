// Loading 7-Zip's format library at run time and checking that it is one whose interfaces we declare.
#include "sevenzip.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sevenzip {

bool operator==(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

void Engine::clear(PropVariant& value) const {
    if (value.vt == vt_bstr && value.bstr) {
        free_string(value.bstr);
    }
    value = PropVariant{};
}

namespace {

using GetModuleProp = HResult (*)(PropId id, PropVariant* value);
using CreateObject = HResult (*)(const Guid* clsid, const Guid* iid, void** object);
using FreeString = void (*)(Bstr);

// GetModuleProp's property 0 tells the layout of the library's IUnknown; 0 is the one without a virtual
// destructor, the only one declared here.
constexpr PropId module_interface_type = 0;
constexpr std::uint32_t interface_without_virtual_destructor = 0;

#ifdef _WIN32
const char* const where_it_belongs = "它应放在 sarnquill.exe 所在的文件夹中";

void* open_library(const std::string& path, std::string& error) {
    // The full path only: no search of the folders where a planted copy could wait.
    HMODULE module = LoadLibraryExW(platform::to_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = platform::windows_error_text(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}
void* symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void free_bstr(Bstr text) {
    SysFreeString(text);
}
#else
const char* const where_it_belongs = "它由 Debian 软件包 p7zip-full 安装在 /usr/lib/p7zip/ 中";

void* open_library(const std::string& path, std::string& error) {
    // Local: the library's own names must not stand in for anyone else's.
    void* library = dlopen(platform::to_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        error = text ? text : "dlopen";
    }
    return library;
}
void* symbol(void* library, const char* name) {
    return dlsym(library, name);
}
#endif

template <class F>
F entry_point(void* library, const char* name) {
    return reinterpret_cast<F>(symbol(library, name));
}

/// Fills `engine` from the library at `path`, or gives the reason why it cannot serve.
std::optional<std::string> load(const std::string& path, Engine& engine) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::to_path(path), ec)) {
        return "找不到 7-Zip 的解压组件 " + path + "," + where_it_belongs;
    }
    std::string error;
    void* library = open_library(path, error);
    if (!library) {
        return "无法加载 7-Zip 的解压组件 " + path + "(" + error + ")," + where_it_belongs;
    }
    auto unusable = [&](const std::string& why) {
        return "7-Zip 的解压组件 " + path + " 不可用:" + why + "。" + where_it_belongs;
    };

    auto get_module_prop = entry_point<GetModuleProp>(library, "GetModuleProp");
    auto create_object = entry_point<CreateObject>(library, "CreateObject");
#ifdef _WIN32
    FreeString free_string = &free_bstr;
#else
    auto free_string = entry_point<FreeString>(library, "SysFreeString");
#endif
    if (!get_module_prop || !create_object || !free_string) {
        return unusable("缺少 GetModuleProp、CreateObject 或 SysFreeString(需要 7-Zip 23 或更新的版本)");
    }
    // A library of another interface layout would open an archive and then crash on the first call that
    // the layouts disagree on, so it is refused before anything else.
    PropVariant type;
    if (get_module_prop(module_interface_type, &type) != s_ok || type.vt != vt_ui4 ||
        type.ui4 != interface_without_virtual_destructor) {
        return unusable("接口布局不符(需要 7-Zip 23 或更新的版本)");
    }
    // The library may keep threads of its own: it is never unloaded.
    engine.path = path;
    engine.create_object = create_object;
    engine.free_string = free_string;
    return std::nullopt;
}

}  // namespace

std::string default_library_path() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return "7z.dll";
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return platform::from_path(std::filesystem::path(buffer).parent_path() / L"7z.dll");
#else
    return "/usr/lib/p7zip/7z.so";
#endif
}

Result<const Engine*> load_engine(const std::string& path) {
    // One attempt per path and process: a library is loaded once, and a missing one stays reported as such
    // until the program starts again.
    struct Loaded {
        Engine engine;
        std::optional<std::string> error;
    };
    static std::mutex mutex;
    static std::map<std::string, Loaded> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(path);
    if (found == loaded.end()) {
        found = loaded.emplace(path, Loaded{}).first;
        found->second.error = load(path, found->second.engine);
    }
    Result<const Engine*> result;
    result.ok = !found->second.error;
    result.value = &found->second.engine;
    result.error = found->second.error.value_or("");
    return result;
}

}  // namespace sevenzip
