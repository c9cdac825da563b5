// The Windows shell, registry and environment, through their wide-character calls.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

}  // namespace

// Without trailing dots or breaks, so that the text can be followed by more.
std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring description;
    if (length != 0 && buffer) {
        description.assign(buffer, length);
    }
    if (buffer) {
        LocalFree(buffer);
    }
    while (!description.empty() && (description.back() <= L' ' || description.back() == L'.')) {
        description.pop_back();
    }
    return "[WinError " + std::to_string(code) + "] " + utf8_of_wide_replacing_invalid(description);
}

namespace {

RegistryValue failure(LSTATUS code) {
    RegistryValue value;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        value.status = RegistryValue::Status::not_found;
    } else {
        value.status = RegistryValue::Status::error;
        value.error = windows_error_text(static_cast<DWORD>(code));
    }
    return value;
}

// Wide text from raw registry bytes, up to the first zero character.
std::wstring wide_data(const std::vector<BYTE>& bytes, size_t offset = 0) {
    std::wstring text;
    for (size_t i = offset; i + 1 < bytes.size(); i += 2) {
        wchar_t c = static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == L'\0') {
            break;
        }
        text += c;
    }
    return text;
}

// The value's data as text. Strings stay as stored (references unexpanded); numbers become decimal text;
// a list of strings becomes its items, one a line. Other types are no text: an error.
RegistryValue to_text(DWORD type, const std::vector<BYTE>& bytes) {
    RegistryValue value;
    value.status = RegistryValue::Status::ok;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            value.data = utf8_of_wide_replacing_invalid(wide_data(bytes));
            return value;
        case REG_MULTI_SZ: {
            size_t offset = 0;
            std::string joined;
            while (offset + 1 < bytes.size()) {
                std::wstring item = wide_data(bytes, offset);
                if (item.empty()) {
                    break;
                }
                if (!joined.empty()) {
                    joined += '\n';
                }
                joined += utf8_of_wide_replacing_invalid(item);
                offset += (item.size() + 1) * 2;
            }
            value.data = joined;
            return value;
        }
        case REG_DWORD:
        case REG_QWORD: {
            unsigned long long number = 0;
            for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
                number |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
            }
            value.data = std::to_string(number);
            return value;
        }
        default:
            return failure(ERROR_INVALID_DATA);
    }
}

class SystemRegistry final : public Registry {
public:
    RegistryValue read_local_machine(const std::string& key_path,
                                     const std::string& value_name) const override {
        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(key_path).c_str(), 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS) {
            return failure(status);
        }
        RegistryValue value = read_value(key, widen(value_name));
        RegCloseKey(key);
        return value;
    }

private:
    static RegistryValue read_value(HKEY key, const std::wstring& name) {
        std::vector<BYTE> bytes(512);
        for (;;) {
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(bytes.size());
            LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes.data(), &size);
            if (status == ERROR_MORE_DATA) {
                // The value may grow between two calls: ask again with the size it reported.
                bytes.resize(std::max<size_t>(size, bytes.size() * 2));
                continue;
            }
            if (status != ERROR_SUCCESS) {
                return failure(status);
            }
            bytes.resize(size);
            return to_text(type, bytes);
        }
    }
};

}  // namespace

std::string documents_folder() {
    wchar_t buffer[MAX_PATH] = {};
    // The result code is not examined: a failed call leaves the buffer empty and the caller falls back.
    SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, buffer);
    buffer[MAX_PATH - 1] = L'\0';
    return utf8_of_wide_replacing_invalid(buffer);
}

const Registry& system_registry() {
    static const SystemRegistry registry;
    return registry;
}

std::optional<std::string> get_env(std::string_view name) {
    std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length =
            GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero is both "not set" and "set to the empty text"; the error code tells them apart.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return utf8_of_wide_replacing_invalid(value);
        }
        value.resize(length);  // the size it needs, with its terminating zero
    }
}

std::wstring long_path(std::string_view utf8) {
    std::wstring wide = widen(utf8);
    auto is_long_or_device = [](std::wstring_view path) {
        return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
    };
    if (wide.empty() || is_long_or_device(wide)) {
        return wide;
    }
    // The long form is taken as it stands, so the path is made whole here: absolute and normalised.
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return wide;  // the call that uses it reports what is wrong with the path
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the size it needs, with its terminating zero
    }
    if (is_long_or_device(full)) {
        return full;
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::optional<std::string> utf8_name(const std::filesystem::path& path) {
    return utf8_of_wide(path.native());
}

}  // namespace platform
