// Unpacking on the Win32 file system: every folder below the destination is looked at before use and a
// reparse point (symbolic link, junction) on the way is refused, so no write passes through a link.
#include <windows.h>

#include <random>

#include "AutoProcess_unpack_disk.h"
#include "platform/platform.h"

namespace unpack {

namespace {

/// `what` stays a plain literal so that nothing runs between the failed call and GetLastError.
[[noreturn]] void fail_with_last_error(const char* what, const std::string& where) {
    DWORD code = GetLastError();
    throw Failure(std::string(what) + ":" + where + ":" + platform::windows_error_text(code));
}

struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

/// The identity of the file at `path` itself (a link is not followed), or nothing.
std::optional<Identity> identity_of(const std::filesystem::path& path) {
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<Identity> identity = identity_of(handle);
    CloseHandle(handle);
    return identity;
}

FILETIME to_filetime(FileTime time) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(time);
    ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return ft;
}

}  // namespace

struct ArchiveFile::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Identity identity;
};

ArchiveFile::ArchiveFile(const std::string& path) : native_(std::make_unique<Native>()), path_(path) {
    native_->handle =
        CreateFileW(platform::to_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (native_->handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error("无法打开压缩包", path);
    }
    if (GetFileType(native_->handle) != FILE_TYPE_DISK) {
        CloseHandle(native_->handle);
        native_->handle = INVALID_HANDLE_VALUE;
        throw Failure("压缩包不是普通文件:" + path);
    }
    native_->identity = identity_of(native_->handle).value_or(Identity{});
}

ArchiveFile::~ArchiveFile() {
    if (native_->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(native_->handle);
    }
}

std::uint32_t ArchiveFile::read(void* data, std::uint32_t size) {
    DWORD n = 0;
    if (!ReadFile(native_->handle, data, size, &n, nullptr)) {
        fail_with_last_error("读取压缩包失败", path_);
    }
    return n;
}

std::uint64_t ArchiveFile::seek(std::int64_t offset, std::uint32_t origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(native_->handle, distance, &position, method)) {
        fail_with_last_error("读取压缩包失败", path_);
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

struct Destination::Native {
    std::filesystem::path root;
    Identity archive;
    std::mt19937_64 random{std::random_device{}()};

    // The folder checked last: the entries of one folder usually follow each other.
    std::vector<std::string> folder_parts;
    std::filesystem::path folder;
    bool have_folder = false;

    HANDLE file = INVALID_HANDLE_VALUE;
    std::filesystem::path temp;
    std::filesystem::path target;
    EntryPath entry;

    bool is_archive(const std::filesystem::path& path) const {
        std::optional<Identity> identity = identity_of(path);
        return identity && *identity == archive;
    }

    /// The folder that holds the first `depth` components of `entry`, made where missing when `create`.
    const std::filesystem::path& open_folder(const EntryPath& target_entry, std::size_t depth, bool create) {
        std::vector<std::string> wanted(target_entry.parts.begin(), target_entry.parts.begin() + depth);
        if (have_folder && wanted == folder_parts) {
            return folder;
        }
        have_folder = false;
        std::filesystem::path current = root;
        for (std::size_t i = 0; i < depth; ++i) {
            current /= platform::to_path(target_entry.parts[i]);
            std::string shown = target_entry.prefix(i + 1);
            DWORD attributes = GetFileAttributesW(current.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                DWORD error = GetLastError();
                if (!create || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)) {
                    fail_with_last_error("无法打开文件夹", shown);
                }
                if (!CreateDirectoryW(current.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                    fail_with_last_error("无法创建文件夹", shown);
                }
                attributes = GetFileAttributesW(current.c_str());
                if (attributes == INVALID_FILE_ATTRIBUTES) {
                    fail_with_last_error("无法打开文件夹", shown);
                }
            }
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                throw Failure("路径中有链接,不会经由它写入:" + shown);
            }
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                if (is_archive(current)) {
                    throw Failure("条目会覆盖压缩包本身:" + target_entry.shown);
                }
                throw Failure("路径中已有同名的非文件夹:" + shown);
            }
        }
        folder = current;
        folder_parts = std::move(wanted);
        have_folder = true;
        return folder;
    }

    /// Refuses to replace anything at the entry's own name but an older regular file.
    void check_target(const std::filesystem::path& path, const EntryPath& target_entry) const {
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return;
            }
            fail_with_last_error("无法写入文件", target_entry.shown);
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            throw Failure("目标是链接,不会经由它写入:" + target_entry.shown);
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            throw Failure("已有同名的文件夹:" + target_entry.shown);
        }
        // Windows refuses to replace it too; Wine would not, so say it ourselves.
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            throw Failure("已有同名的只读文件,不予替换:" + target_entry.shown);
        }
        if (is_archive(path)) {
            throw Failure("条目会覆盖压缩包本身:" + target_entry.shown);
        }
    }
};

Destination::Destination(const std::string& folder, const ArchiveFile& archive)
    : native_(std::make_unique<Native>()) {
    std::error_code ec;
    native_->root = std::filesystem::canonical(platform::to_path(folder), ec);
    if (ec || !std::filesystem::is_directory(native_->root, ec)) {
        throw Failure("无法打开目标文件夹:" + folder);
    }
    native_->archive = archive.native().identity;
}

Destination::~Destination() {
    drop_file();
}

void Destination::make_folder(const EntryPath& entry) {
    native_->open_folder(entry, entry.parts.size(), true);
}

void Destination::begin_file(const EntryPath& entry) {
    drop_file();
    Native& n = *native_;
    const std::filesystem::path& dir = n.open_folder(entry, entry.parts.size() - 1, true);
    n.target = dir / platform::to_path(entry.parts.back());
    n.check_target(n.target, entry);
    n.entry = entry;
    for (int attempt = 0;; ++attempt) {
        wchar_t name[40];
        swprintf(name, 40, L".sarnquill-%016llx.tmp", static_cast<unsigned long long>(n.random()));
        std::filesystem::path temp = dir / name;
        // A plain new file: no attribute of the archive's is restored.
        n.file =
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (n.file != INVALID_HANDLE_VALUE) {
            n.temp = temp;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
            fail_with_last_error("无法创建文件", entry.shown);
        }
    }
}

void Destination::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(native_->file, p, chunk, &written, nullptr)) {
            fail_with_last_error("写入文件失败", native_->entry.shown);
        }
        p += written;
        size -= written;
    }
}

void Destination::finish_file(std::optional<FileTime> mtime) {
    // On a failure the temporary file stays until drop_file, which every caller's failure path reaches.
    Native& n = *native_;
    if (mtime) {
        FILETIME ft = to_filetime(*mtime);
        if (!SetFileTime(n.file, nullptr, nullptr, &ft)) {
            fail_with_last_error("无法设置文件时间", n.entry.shown);
        }
    }
    HANDLE file = n.file;
    n.file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
        fail_with_last_error("写入文件失败", n.entry.shown);
    }
    n.check_target(n.target, n.entry);
    if (!MoveFileExW(n.temp.c_str(), n.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fail_with_last_error("无法替换文件", n.entry.shown);
    }
    n.temp.clear();
}

void Destination::drop_file() noexcept {
    Native& n = *native_;
    if (n.file != INVALID_HANDLE_VALUE) {
        CloseHandle(n.file);
        n.file = INVALID_HANDLE_VALUE;
    }
    if (!n.temp.empty()) {
        DeleteFileW(n.temp.c_str());
        n.temp.clear();
    }
}

void Destination::set_folder_time(const EntryPath& entry, FileTime mtime) {
    const std::filesystem::path& dir = native_->open_folder(entry, entry.parts.size(), false);
    HANDLE handle = CreateFileW(
        dir.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error("无法设置文件夹时间", entry.shown);
    }
    FILETIME ft = to_filetime(mtime);
    if (!SetFileTime(handle, nullptr, nullptr, &ft)) {
        DWORD code = GetLastError();
        CloseHandle(handle);
        SetLastError(code);
        fail_with_last_error("无法设置文件夹时间", entry.shown);
    }
    CloseHandle(handle);
}

}  // namespace unpack
