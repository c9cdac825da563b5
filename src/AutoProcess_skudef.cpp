// Definition files: reading the load order and rewriting the archive list.
#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <new>
#include <system_error>

#include "AutoProcess.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchivePrefix = "add-big";

bool is_archive_line(std::string_view line) {
    return line.substr(0, kArchivePrefix.size()) == kArchivePrefix;
}

template <class T>
Result<T> failure(std::string message) {
    return {false, {}, std::move(message)};
}

// Runs the body of a function that returns its failures, so that nothing it throws (memory running out
// above all) leaves that function.
template <class T, class Body>
Result<T> guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failure<T>("内存不足");
    } catch (const std::exception& e) {
        return failure<T>(e.what());
    }
}

// Reads to the end through `read_some(buffer, size, error)`, which gives the bytes read, 0 at the end or a
// negative count with `error` set. The size seen at opening may have grown since, so the bound holds here.
template <class ReadSome>
Result<std::string> read_to_end(const std::string& path, std::uint64_t size, ReadSome&& read_some) {
    const std::string too_large = "无法读取" + path + ":文件大于64 MiB";
    if (size > kMaxDefinitionFileSize) {
        return failure<std::string>(too_large);
    }
    std::string contents;
    contents.reserve(static_cast<size_t>(size));
    char chunk[65536];
    std::string error;
    for (;;) {
        long long got = read_some(chunk, sizeof chunk, error);
        if (got < 0) {
            return failure<std::string>("无法读取" + path + ":" + error);
        }
        if (got == 0) {
            return {true, std::move(contents), {}};
        }
        if (contents.size() + static_cast<std::uint64_t>(got) > kMaxDefinitionFileSize) {
            return failure<std::string>(too_large);
        }
        contents.append(chunk, static_cast<size_t>(got));
    }
}

// Writes `text` over the file that `file` has open: room for it first, so that a full disk fails before
// any old byte is touched, then the text, its length and a sync. A failure after the first write puts
// `old` back where it can. `File` has reserve, write_at_start, set_length, sync and error.
template <class File>
Result<Nothing> write_in_place(File& file, const std::string& path, std::uint64_t size, std::string_view old,
                               std::string_view text) {
    if (text.size() > size && !file.reserve(size, text.size())) {
        std::string error = file.error();
        file.set_length(size);  // whatever the reservation added goes again
        return failure<Nothing>("写入" + path + "失败:" + error);
    }
    if (file.write_at_start(text) && file.set_length(text.size()) && file.sync()) {
        return {true, {}, {}};
    }
    std::string error = file.error();
    bool restored = file.write_at_start(old) && file.set_length(old.size()) && file.sync();
    return failure<Nothing>("写入" + path + "失败:" + error + (restored ? "" : ";原有内容未能恢复"));
}

// How the attempt through a temporary file ended: with `result` (saved, or failed with the file untouched),
// or with `fall_back` when that route cannot work here and the file is to be written in place.
struct Replaced {
    bool fall_back = false;
    Result<Nothing> result;
};

Replaced fall_back() {
    return {true, {}};
}

Replaced replaced(Result<Nothing> result) {
    return {false, std::move(result)};
}

std::string folder_text(const std::string& path) {
    return platform::from_path(platform::to_path(path).parent_path());
}

#ifdef _WIN32

using platform::Win32FileCalls;

// A handle closed through the calls that opened it, at the latest when it goes.
class Handle {
public:
    Handle(const Win32FileCalls& calls, HANDLE handle) : calls_(calls), handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle) {
        close();
        handle_ = handle;
    }
    /// 0, or the error of a close that failed.
    DWORD close() {
        if (handle_ == INVALID_HANDLE_VALUE) {
            return 0;
        }
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return calls_.close_handle(handle) ? 0 : GetLastError();
    }

private:
    const Win32FileCalls& calls_;
    HANDLE handle_;
};

const Win32FileCalls kSystemCalls;

// Why a handle of that type is no file to read or write, or nothing: a device or a pipe is none, and a
// console or a pipe can keep a read waiting for ever.
std::optional<std::string> not_a_file(DWORD type) {
    if (type == FILE_TYPE_DISK) {
        return std::nullopt;
    }
    DWORD error = GetLastError();
    if (type == FILE_TYPE_UNKNOWN && error != NO_ERROR) {
        return platform::windows_error_text(error);  // the type could not be had
    }
    return "不是普通文件";
}

bool write_all(const Win32FileCalls& calls, HANDLE file, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!calls.write_file(file, data.data(), chunk, &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

bool seek(const Win32FileCalls& calls, HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return calls.set_file_pointer(file, to, nullptr, FILE_BEGIN);
}

// A file open for writing in place, for write_in_place.
struct Win32File {
    const Win32FileCalls& calls;
    HANDLE handle;
    DWORD last_error = 0;

    bool failed() {
        last_error = GetLastError();
        return false;
    }
    // Setting the end allocates the room, so that a full disk says so here.
    bool reserve(std::uint64_t, std::uint64_t size) { return set_length(size); }
    bool write_at_start(std::string_view data) {
        return (seek(calls, handle, 0) && write_all(calls, handle, data)) || failed();
    }
    bool set_length(std::uint64_t size) {
        return (seek(calls, handle, size) && calls.set_end_of_file(handle)) || failed();
    }
    bool sync() { return calls.flush_file_buffers(handle) || failed(); }
    std::string error() const { return platform::windows_error_text(last_error); }
};

Result<std::string> read_file(const std::string& path) {
    Handle file(kSystemCalls, CreateFileW(platform::long_path(path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD error = GetLastError();
        return failure<std::string>("无法打开" + path + ":" + platform::windows_error_text(error));
    }
    if (std::optional<std::string> problem = not_a_file(GetFileType(file.get()))) {
        return failure<std::string>("无法读取" + path + ":" + *problem);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        DWORD error = GetLastError();
        return failure<std::string>("无法读取" + path + ":" + platform::windows_error_text(error));
    }
    return read_to_end(path, static_cast<std::uint64_t>(size.QuadPart),
                       [&](char* buffer, size_t length, std::string& error) -> long long {
                           DWORD got = 0;
                           if (!ReadFile(file.get(), buffer, static_cast<DWORD>(length), &got, nullptr)) {
                               error = platform::windows_error_text(GetLastError());
                               return -1;
                           }
                           return got;
                       });
}

// The new text goes to a new file beside the old one, which a rename then replaces in one step, as
// QSaveFile does: at every moment the path holds the old file or the new one.
Replaced replace_through_temp(const Win32FileCalls& calls, const std::string& path,
                              const std::wstring& target, DWORD attributes, std::string_view text) {
    // A rename keeps the new file's attributes, so it is made with the old one's.
    DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    std::wstring folder = target.substr(0, target.find_last_of(L'\\'));
    std::wstring temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    unsigned seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // A short name of fixed length, so that every name that can be written leaves room for it.
        wchar_t name[32];
        std::swprintf(name, 32, L"\\.sarnquill-%08x.tmp", seed + attempt * 0x9E3779B9u);
        temp = folder + name;
        handle = calls.create_file(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   kept ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == ERROR_ACCESS_DENIED) {
            return fall_back();  // the folder takes no new file; the file itself may still be written
        }
        return replaced(failure<Nothing>("无法在" + folder_text(path) +
                                         "中创建临时文件:" + platform::windows_error_text(error)));
    }
    Handle file(calls, handle);
    bool ok = write_all(calls, handle, text) && calls.flush_file_buffers(handle);
    error = ok ? 0 : GetLastError();
    if (DWORD closed = file.close(); ok && closed != 0) {
        ok = false;
        error = closed;
    }
    if (ok &&
        !calls.move_file(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        calls.delete_file(temp.c_str());
        // Another program has the file open (sharing deletion), or the folder lets no file be replaced:
        // the file may still be written.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            return fall_back();
        }
        return replaced(failure<Nothing>("写入" + path + "失败:" + platform::windows_error_text(error)));
    }
    if (!ok) {
        calls.delete_file(temp.c_str());
        return replaced(failure<Nothing>("写入" + path + "失败:" + platform::windows_error_text(error)));
    }
    return replaced({true, {}, {}});
}

Result<Nothing> write_file(const std::string& path, std::string_view old, std::string_view text,
                           const Win32FileCalls& calls) {
    std::wstring target = platform::long_path(path);
    auto open_target = [&] {
        return calls.create_file(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // Opening for writing tells a read-only file, a denied one and one that another program holds.
    Handle file(calls, open_target());
    if (!file) {
        DWORD error = GetLastError();
        return failure<Nothing>("无法写入" + path + ":" + platform::windows_error_text(error));
    }
    if (std::optional<std::string> problem = not_a_file(calls.get_file_type(file.get()))) {
        return failure<Nothing>("无法写入" + path + ":" + *problem);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.get_file_information(file.get(), &info)) {
        DWORD error = GetLastError();
        return failure<Nothing>("无法写入" + path + ":" + platform::windows_error_text(error));
    }
    // Windows refuses to open a read-only file for writing; where the open passes anyway (Wine run by
    // root), the attribute still decides, as a rename would replace the file.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        return failure<Nothing>("无法写入" + path + ":" + platform::windows_error_text(ERROR_ACCESS_DENIED));
    }
    std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The other names of a hard-linked file would keep the old text after a rename.
    if (info.nNumberOfLinks <= 1) {
        file.close();  // a file that is open cannot be replaced
        Replaced outcome = replace_through_temp(calls, path, target, info.dwFileAttributes, text);
        if (!outcome.fall_back) {
            return outcome.result;
        }
        file.reset(open_target());
        if (!file) {
            DWORD error = GetLastError();
            return failure<Nothing>("无法写入" + path + ":" + platform::windows_error_text(error));
        }
    }
    Win32File in_place{calls, file.get()};
    Result<Nothing> written = write_in_place(in_place, path, size, old, text);
    DWORD closed = file.close();
    if (written.ok && closed != 0) {
        return failure<Nothing>("写入" + path + "失败:" + platform::windows_error_text(closed));
    }
    return written;
}

#else

// A descriptor closed at the latest when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    /// 0, or the errno of a close that failed.
    int close() {
        if (fd_ < 0) {
            return 0;
        }
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view data, off_t offset = -1) {
    while (!data.empty()) {
        ssize_t written = offset < 0 ? ::write(fd, data.data(), data.size())
                                     : ::pwrite(fd, data.data(), data.size(), offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
        if (offset >= 0) {
            offset += written;
        }
    }
    return true;
}

// A file open for writing in place, for write_in_place.
struct PosixFile {
    int fd;
    int last_error = 0;

    bool failed(int error) {
        last_error = error;
        return false;
    }
    bool reserve(std::uint64_t from, std::uint64_t to) {
        int error = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
        // A file system that cannot reserve room gets the plain write.
        return error == 0 || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || failed(error);
    }
    bool write_at_start(std::string_view data) { return write_all(fd, data, 0) || failed(errno); }
    bool set_length(std::uint64_t size) {
        return ::ftruncate(fd, static_cast<off_t>(size)) == 0 || failed(errno);
    }
    bool sync() { return ::fsync(fd) == 0 || failed(errno); }
    std::string error() const { return platform::errno_text(last_error); }
};

Result<std::string> read_file(const std::string& path) {
    // Without blocking: opening a FIFO for reading would wait for a writer.
    Descriptor file(::open(platform::to_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        return failure<std::string>("无法打开" + path + ":" + platform::errno_text(error));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        int error = errno;
        return failure<std::string>("无法读取" + path + ":" + platform::errno_text(error));
    }
    // A FIFO, a device or a socket is no file to read: it can wait for ever, or never end.
    if (!S_ISREG(st.st_mode)) {
        return failure<std::string>("无法读取" + path + ":不是普通文件");
    }
    return read_to_end(path, static_cast<std::uint64_t>(st.st_size),
                       [&](char* buffer, size_t length, std::string& error) -> long long {
                           for (;;) {
                               ssize_t got = ::read(file.get(), buffer, length);
                               if (got >= 0) {
                                   return got;
                               }
                               if (errno != EINTR) {
                                   error = platform::errno_text(errno);
                                   return -1;
                               }
                           }
                       });
}

// The new text goes to a new file beside the old one, which a rename then replaces in one step.
Replaced replace_through_temp(const std::string& path, const fs::path& target, const struct stat& old_file,
                              std::string_view text) {
    // A short name of fixed length, so that every name that can be written leaves room for it.
    std::string temp = platform::from_path(target.parent_path() / ".sarnquill-XXXXXX");
    Descriptor file(::mkostemp(temp.data(), O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        if (error == EACCES || error == EPERM) {
            return fall_back();  // the folder takes no new file; the file itself may still be written
        }
        return replaced(
            failure<Nothing>("无法在" + folder_text(path) + "中创建临时文件:" + platform::errno_text(error)));
    }
    // The new file takes the old one's permissions and owner. One that cannot take them (only root may
    // give a file away; some file systems keep neither) would change who may do what with the file, so
    // the file is written in place instead.
    struct stat made {};
    bool same_owner =
        ::fstat(file.get(), &made) == 0 && made.st_uid == old_file.st_uid && made.st_gid == old_file.st_gid;
    if (::fchmod(file.get(), old_file.st_mode & 07777) != 0 ||
        (!same_owner && ::fchown(file.get(), old_file.st_uid, old_file.st_gid) != 0)) {
        file.close();
        ::unlink(temp.c_str());
        return fall_back();
    }
    bool ok = write_all(file.get(), text) && ::fsync(file.get()) == 0;
    int error = ok ? 0 : errno;
    if (int closed = file.close(); ok && closed != 0) {
        ok = false;
        error = closed;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        // A folder that lets files be added but not replaced (one with the sticky bit, say): the file
        // may still be written.
        if (error == EACCES || error == EPERM) {
            return fall_back();
        }
        return replaced(failure<Nothing>("写入" + path + "失败:" + platform::errno_text(error)));
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return replaced(failure<Nothing>("写入" + path + "失败:" + platform::errno_text(error)));
    }
    Descriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());  // makes the rename itself durable; the save has succeeded either way
    }
    return replaced({true, {}, {}});
}

Result<Nothing> write_file(const std::string& path, std::string_view old, std::string_view text) {
    // The new file takes the place of the one the path leads to, so a link stays a link.
    std::error_code ec;
    fs::path target = fs::canonical(platform::to_path(path), ec);
    if (ec) {
        return failure<Nothing>("无法写入" + path + ":" + ec.message());
    }
    Descriptor file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        return failure<Nothing>("无法写入" + path + ":" + platform::errno_text(error));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        int error = errno;
        return failure<Nothing>("无法写入" + path + ":" + platform::errno_text(error));
    }
    if (!S_ISREG(st.st_mode)) {
        return failure<Nothing>("无法写入" + path + ":不是普通文件");
    }
    // A rename would replace a read-only file, and root passes every access check: the bits decide.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return failure<Nothing>("无法写入" + path + ":" + platform::errno_text(EACCES));
    }
    // The other names of a hard-linked file would keep the old text after a rename.
    if (st.st_nlink <= 1) {
        Replaced outcome = replace_through_temp(path, target, st, text);
        if (!outcome.fall_back) {
            return outcome.result;
        }
    }
    PosixFile in_place{file.get()};
    Result<Nothing> written =
        write_in_place(in_place, path, static_cast<std::uint64_t>(st.st_size), old, text);
    int closed = file.close();
    if (written.ok && closed != 0) {
        return failure<Nothing>("写入" + path + "失败:" + platform::errno_text(closed));
    }
    return written;
}

#endif

// Every line feed of `text` as CR LF, as a text written in Windows' text mode has it.
void append_crlf(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
}

// Reads the file, makes its new text and hands both to `write(old, text)`.
template <class Write>
Result<Nothing> save_through(const std::string& path, const std::vector<std::string>& mods, Write&& write) {
    return guarded<Nothing>([&]() -> Result<Nothing> {
        Result<std::string> contents = read_file(path);
        if (!contents.ok) {
            return failure<Nothing>(contents.error);
        }
        Result<std::string> rewritten = rewrite_skudef(contents.value, mods);
        if (!rewritten.ok) {
            return failure<Nothing>(path + ":" + rewritten.error);
        }
        return write(std::string_view(contents.value), std::string_view(rewritten.value));
    });
}

}  // namespace

Result<std::vector<std::string>> parse_load_order(std::string_view contents) {
    return guarded<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
        if (!is_valid_utf8(contents)) {
            return failure<std::vector<std::string>>("文件不是有效的UTF-8文本");
        }
        std::vector<std::string> entries;
        for (const TextLine& line : split_lines(contents)) {
            if (!is_archive_line(line.text)) {
                continue;
            }
            size_t blank = line.text.find(' ');
            if (blank == std::string_view::npos) {
                return failure<std::vector<std::string>>("add-big行缺少空格:" + std::string(line.text));
            }
            entries.emplace_back(line.text.substr(blank + 1));
        }
        return {true, std::move(entries), {}};
    });
}

Result<std::vector<std::string>> read_load_order(const std::string& skufile_path) {
    return guarded<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
        Result<std::string> contents = read_file(skufile_path);
        if (!contents.ok) {
            return failure<std::vector<std::string>>(contents.error);
        }
        Result<std::vector<std::string>> entries = parse_load_order(contents.value);
        if (!entries.ok) {
            entries.error = skufile_path + ":" + entries.error;
        }
        return entries;
    });
}

Result<std::string> rewrite_skudef(std::string_view contents, const std::vector<std::string>& mods) {
    return guarded<std::string>([&]() -> Result<std::string> {
        if (!is_valid_utf8(contents)) {
            return failure<std::string>("文件不是有效的UTF-8文本");
        }
        for (const std::string& entry : mods) {
            if (!is_valid_utf8(entry)) {
                return failure<std::string>("加载顺序中有无法以UTF-8编码的条目");
            }
        }
        std::vector<TextLine> kept;
        for (const TextLine& line : split_lines(contents)) {
            if (!is_archive_line(line.text)) {
                kept.push_back(line);
            }
        }
        if (kept.empty()) {
            return failure<std::string>("文件中除add-big行外没有其他行,无法保存");
        }

        // The first kept line, then the new archive block, then the other kept lines; every line but the
        // last ends in CR LF.
        struct OutLine {
            std::string_view text;
            std::string_view entry;
            bool archive = false;
            bool ended = false;
        };
        std::vector<OutLine> out;
        out.reserve(kept.size() + mods.size());
        out.push_back({kept.front().text, {}, false, kept.front().ended});
        for (const std::string& entry : mods) {
            out.push_back({{}, entry, true, true});
        }
        for (size_t i = 1; i < kept.size(); ++i) {
            out.push_back({kept[i].text, {}, false, kept[i].ended});
        }
        if (out.size() > 1) {
            out.front().ended = true;
        }
        out.back().ended = false;

        std::string result;
        for (const OutLine& line : out) {
            if (line.archive) {
                result.append(kArchivePrefix).append(" ");
                append_crlf(result, line.entry);  // a line feed pasted into an entry
            } else {
                result.append(line.text);
            }
            if (line.ended) {
                result.append("\r\n");
            }
        }
        return {true, std::move(result), {}};
    });
}

#ifdef _WIN32

std::vector<std::string> list_archives(const std::string& folder) {
    auto cannot_list = [&](DWORD error) {
        return fs::filesystem_error("无法列出文件夹", platform::to_path(folder),
                                    std::error_code(static_cast<int>(error), std::system_category()));
    };
    if (folder.empty()) {
        throw cannot_list(ERROR_PATH_NOT_FOUND);
    }
    // Listed through the long form, which the C runtime's own listing does not take past MAX_PATH.
    std::wstring pattern = platform::long_path(folder);
    if (pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return {};  // a drive's root without a single entry
        }
        throw cannot_list(error);
    }
    std::vector<std::string> names;
    do {
        std::wstring_view wide = found.cFileName;
        if (wide == L"." || wide == L"..") {
            continue;
        }
        // A name that is no valid UTF-16 has no UTF-8 text, so no entry could name it.
        std::optional<std::string> name = platform::utf8_of_wide(wide);
        if (!name) {
            continue;
        }
        std::string_view ext = name_extension(*name);
        if (ext == ".big" || ext == ".lyi") {
            names.push_back(std::move(*name));
        }
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        throw cannot_list(error);
    }
    return names;
}

Result<Nothing> save_skudef(const std::string& skufile_path, const std::vector<std::string>& mods,
                            const platform::Win32FileCalls& calls) {
    return save_through(skufile_path, mods, [&](std::string_view old, std::string_view text) {
        return write_file(skufile_path, old, text, calls);
    });
}

Result<Nothing> save_skudef(const std::string& skufile_path, const std::vector<std::string>& mods) {
    return save_skudef(skufile_path, mods, kSystemCalls);
}

#else

std::vector<std::string> list_archives(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(platform::to_path(folder))) {
        std::optional<std::string> name = platform::utf8_name(entry.path().filename());
        if (!name) {
            continue;  // no UTF-8 text: the load order could not name it
        }
        std::string_view ext = name_extension(*name);
        if (ext == ".big" || ext == ".lyi") {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

Result<Nothing> save_skudef(const std::string& skufile_path, const std::vector<std::string>& mods) {
    return save_through(skufile_path, mods, [&](std::string_view old, std::string_view text) {
        return write_file(skufile_path, old, text);
    });
}

#endif
