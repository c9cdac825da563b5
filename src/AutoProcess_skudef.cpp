// Definition files: reading the load order and rewriting the archive list.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "AutoProcess.h"

#ifdef _WIN32
#include <windows.h>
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

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

Result<std::string> read_file(const std::string& path) {
    std::ifstream in(platform::to_path(path), std::ios::binary);
    if (!in) {
        return failure<std::string>("无法打开" + path + ":" + errno_text(errno));
    }
    std::string contents;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        contents.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return failure<std::string>("无法读取" + path + ":" + errno_text(errno));
    }
    return {true, std::move(contents), {}};
}

#ifdef _WIN32

bool write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

// ReplaceFileW keeps the replaced file's attributes, security and times of creation.
Result<Nothing> replace_contents(const std::string& path, std::string_view contents) {
    fs::path target = platform::to_path(path);
    // Opening for writing tells a read-only file, a denied one and one that another program holds.
    HANDLE probe =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return failure<Nothing>("无法写入" + path + ":" + platform::windows_error_text(GetLastError()));
    }
    CloseHandle(probe);
    // ReplaceFileW carries the old attributes over on Windows; the new file is given them as well, for
    // file systems and emulations whose replace does not.
    DWORD attributes = GetFileAttributesW(target.c_str());
    DWORD kept = attributes == INVALID_FILE_ATTRIBUTES
                     ? 0
                     : attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

    fs::path temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target;
        temp.replace_filename(L"." + target.filename().wstring() + L"." +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount() + attempt) + L".tmp");
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           kept ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return failure<Nothing>("无法创建临时文件" + platform::from_path(temp) + ":" +
                                platform::windows_error_text(GetLastError()));
    }
    bool ok = write_all(file, contents) && FlushFileBuffers(file);
    DWORD error = ok ? 0 : GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = false;
        error = GetLastError();
    }
    if (ok && !ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                            nullptr)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        return failure<Nothing>("写入" + path + "失败:" + platform::windows_error_text(error));
    }
    return {true, {}, {}};
}

#else

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

Result<Nothing> replace_contents(const std::string& path, std::string_view contents) {
    // The new file takes the place of the one the path leads to, so a link stays a link.
    std::error_code ec;
    fs::path target = fs::canonical(platform::to_path(path), ec);
    if (ec) {
        return failure<Nothing>("无法写入" + path + ":" + ec.message());
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        return failure<Nothing>("无法写入" + path + ":" + errno_text(errno));
    }
    // A rename would replace a read-only file, so the right to write is checked first. The permission
    // bits count too: they hold even for root, who passes every access check.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return failure<Nothing>("无法写入" + path + ":" + errno_text(EACCES));
    }
    if (::access(target.c_str(), W_OK) != 0) {
        return failure<Nothing>("无法写入" + path + ":" + errno_text(errno));
    }

    // A hidden name beside the target; built by appends, which GCC 12's -Wrestrict does not misread.
    std::string temp_name(".");
    temp_name.append(target.filename().string()).append(".XXXXXX");
    std::string temp = (target.parent_path() / temp_name).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return failure<Nothing>("无法在" + platform::from_path(target.parent_path()) +
                                "中创建临时文件:" + errno_text(errno));
    }
    // Keep the old file's permissions and, where allowed, its owner.
    bool ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; the file then belongs to whoever saved it.
    }
    ok = ok && write_all(fd, contents) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failure<Nothing>("写入" + path + "失败:" + errno_text(error));
    }
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);  // makes the rename itself durable; the save has succeeded either way
        ::close(dir);
    }
    return {true, {}, {}};
}

#endif

}  // namespace

Result<std::vector<std::string>> parse_load_order(std::string_view contents) {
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
}

Result<std::vector<std::string>> read_load_order(const std::string& skufile_path) {
    Result<std::string> contents = read_file(skufile_path);
    if (!contents.ok) {
        return failure<std::vector<std::string>>(contents.error);
    }
    Result<std::vector<std::string>> entries = parse_load_order(contents.value);
    if (!entries.ok) {
        entries.error = skufile_path + ":" + entries.error;
    }
    return entries;
}

Result<std::string> rewrite_skudef(std::string_view contents, const std::vector<std::string>& mods) {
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
            result.append(kArchivePrefix).append(" ").append(line.entry);
        } else {
            result.append(line.text);
        }
        if (line.ended) {
            result.append("\r\n");
        }
    }
    return {true, std::move(result), {}};
}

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
    Result<std::string> contents = read_file(skufile_path);
    if (!contents.ok) {
        return failure<Nothing>(contents.error);
    }
    Result<std::string> rewritten = rewrite_skudef(contents.value, mods);
    if (!rewritten.ok) {
        return failure<Nothing>(skufile_path + ":" + rewritten.error);
    }
    return replace_contents(skufile_path, rewritten.value);
}
