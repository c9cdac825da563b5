// Unpacking on a POSIX file system: every folder below the destination is opened relative to its parent
// with O_NOFOLLOW, so no write can pass through a link, whoever made it and whenever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "AutoProcess_unpack_disk.h"
#include "platform/platform.h"

namespace unpack {

namespace {

[[noreturn]] void fail_with_errno(const std::string& what, const std::string& where) {
    throw Failure(what + ":" + where + ":" + platform::errno_text(errno));
}

void close_quietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

timespec to_timespec(FileTime time) {
    // 100 ns units between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t unix_epoch = 116444736000000000;
    std::int64_t t = static_cast<std::int64_t>(time) - unix_epoch;
    std::int64_t seconds = t / 10000000;
    std::int64_t rest = t % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    timespec spec{};
    spec.tv_sec = static_cast<time_t>(seconds);
    spec.tv_nsec = static_cast<long>(rest * 100);
    return spec;
}

}  // namespace

struct ArchiveFile::Native {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

ArchiveFile::ArchiveFile(const std::string& path) : native_(std::make_unique<Native>()), path_(path) {
    // Non-blocking only so that a FIFO in its place cannot hang the open; it is refused right after.
    native_->fd = ::open(platform::to_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (native_->fd < 0) {
        fail_with_errno("无法打开压缩包", path);
    }
    struct stat st {};
    if (::fstat(native_->fd, &st) != 0) {
        int error = errno;
        close_quietly(native_->fd);
        errno = error;
        fail_with_errno("无法打开压缩包", path);
    }
    if (!S_ISREG(st.st_mode)) {
        close_quietly(native_->fd);
        throw Failure("压缩包不是普通文件:" + path);
    }
    native_->device = st.st_dev;
    native_->inode = st.st_ino;
}

ArchiveFile::~ArchiveFile() {
    close_quietly(native_->fd);
}

std::uint32_t ArchiveFile::read(void* data, std::uint32_t size) {
    for (;;) {
        ssize_t n = ::read(native_->fd, data, size);
        if (n >= 0) {
            return static_cast<std::uint32_t>(n);
        }
        if (errno != EINTR) {
            fail_with_errno("读取压缩包失败", path_);
        }
    }
}

std::uint64_t ArchiveFile::seek(std::int64_t offset, std::uint32_t origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t position = ::lseek(native_->fd, static_cast<off_t>(offset), whence);
    if (position < 0) {
        fail_with_errno("读取压缩包失败", path_);
    }
    return static_cast<std::uint64_t>(position);
}

struct Destination::Native {
    int root = -1;
    dev_t archive_device = 0;
    ino_t archive_inode = 0;
    std::mt19937_64 random{std::random_device{}()};

    // The folder opened last, kept open: the entries of one folder usually follow each other.
    std::vector<std::string> folder_parts;
    int folder = -1;

    // The file being written, and its folder.
    int file = -1;
    int file_folder = -1;
    std::string temp_name;
    EntryPath entry;

    bool is_archive(const struct stat& st) const {
        return S_ISREG(st.st_mode) && st.st_dev == archive_device && st.st_ino == archive_inode;
    }

    /// The folder that holds the first `depth` components of `entry`, opened without following any link
    /// and made where missing when `create`. The descriptor stays owned by the cache.
    int open_folder(const EntryPath& target, std::size_t depth, bool create) {
        std::vector<std::string> wanted(target.parts.begin(), target.parts.begin() + depth);
        if (folder >= 0 && wanted == folder_parts) {
            return folder;
        }
        close_quietly(folder);
        folder = -1;
        int current = ::dup(root);
        if (current < 0) {
            fail_with_errno("无法打开目标文件夹", target.shown);
        }
        for (std::size_t i = 0; i < depth; ++i) {
            const std::string& name = target.parts[i];
            std::string shown = target.prefix(i + 1);
            struct stat st {};
            if (::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT || !create) {
                    int error = errno;
                    close_quietly(current);
                    errno = error;
                    fail_with_errno("无法打开文件夹", shown);
                }
                if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) {
                    int error = errno;
                    close_quietly(current);
                    errno = error;
                    fail_with_errno("无法创建文件夹", shown);
                }
                if (::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    int error = errno;
                    close_quietly(current);
                    errno = error;
                    fail_with_errno("无法打开文件夹", shown);
                }
            }
            if (!S_ISDIR(st.st_mode)) {
                close_quietly(current);
                if (S_ISLNK(st.st_mode)) {
                    throw Failure("路径中有链接,不会经由它写入:" + shown);
                }
                if (is_archive(st)) {
                    throw Failure("条目会覆盖压缩包本身:" + target.shown);
                }
                throw Failure("路径中已有同名的非文件夹:" + shown);
            }
            // O_NOFOLLOW also holds if the folder was swapped for a link since the check.
            int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int error = errno;
            close_quietly(current);
            if (next < 0) {
                errno = error;
                fail_with_errno("无法打开文件夹", shown);
            }
            current = next;
        }
        folder = current;
        folder_parts = std::move(wanted);
        return folder;
    }

    /// Refuses to replace anything at the entry's own name but an older regular file.
    void check_target(int dir, const EntryPath& target) const {
        struct stat st {};
        if (::fstatat(dir, target.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return;
            }
            fail_with_errno("无法写入文件", target.shown);
        }
        if (S_ISLNK(st.st_mode)) {
            throw Failure("目标是链接,不会经由它写入:" + target.shown);
        }
        if (S_ISDIR(st.st_mode)) {
            throw Failure("已有同名的文件夹:" + target.shown);
        }
        if (!S_ISREG(st.st_mode)) {
            throw Failure("已有同名的特殊文件:" + target.shown);
        }
        if (is_archive(st)) {
            throw Failure("条目会覆盖压缩包本身:" + target.shown);
        }
    }
};

Destination::Destination(const std::string& folder, const ArchiveFile& archive)
    : native_(std::make_unique<Native>()) {
    native_->root = ::open(platform::to_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (native_->root < 0) {
        fail_with_errno("无法打开目标文件夹", folder);
    }
    native_->archive_device = archive.native().device;
    native_->archive_inode = archive.native().inode;
}

Destination::~Destination() {
    drop_file();
    close_quietly(native_->folder);
    close_quietly(native_->root);
}

void Destination::make_folder(const EntryPath& entry) {
    native_->open_folder(entry, entry.parts.size(), true);
}

void Destination::begin_file(const EntryPath& entry) {
    drop_file();
    Native& n = *native_;
    int dir = n.open_folder(entry, entry.parts.size() - 1, true);
    n.check_target(dir, entry);
    n.entry = entry;
    n.file_folder = ::dup(dir);
    if (n.file_folder < 0) {
        fail_with_errno("无法创建文件", entry.shown);
    }
    for (int attempt = 0;; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".sarnquill-%016llx.tmp",
                      static_cast<unsigned long long>(n.random()));
        // Readable and writable by the user as the umask allows, never executable: no mode is restored.
        n.file = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (n.file >= 0) {
            n.temp_name = name;
            return;
        }
        if (errno != EEXIST || attempt == 100) {
            fail_with_errno("无法创建文件", entry.shown);
        }
    }
}

void Destination::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(native_->file, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_with_errno("写入文件失败", native_->entry.shown);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Destination::finish_file(std::optional<FileTime> mtime) {
    // On a failure the temporary file stays until drop_file, which every caller's failure path reaches.
    Native& n = *native_;
    if (mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, to_timespec(*mtime)};
        if (::futimens(n.file, times) != 0) {
            fail_with_errno("无法设置文件时间", n.entry.shown);
        }
    }
    int fd = n.file;
    n.file = -1;
    if (::close(fd) != 0) {
        fail_with_errno("写入文件失败", n.entry.shown);
    }
    n.check_target(n.file_folder, n.entry);
    if (::renameat(n.file_folder, n.temp_name.c_str(), n.file_folder, n.entry.parts.back().c_str()) != 0) {
        fail_with_errno("无法替换文件", n.entry.shown);
    }
    n.temp_name.clear();
    close_quietly(n.file_folder);
    n.file_folder = -1;
}

void Destination::drop_file() noexcept {
    Native& n = *native_;
    close_quietly(n.file);
    n.file = -1;
    if (!n.temp_name.empty()) {
        ::unlinkat(n.file_folder, n.temp_name.c_str(), 0);
        n.temp_name.clear();
    }
    close_quietly(n.file_folder);
    n.file_folder = -1;
}

void Destination::set_folder_time(const EntryPath& entry, FileTime mtime) {
    int dir = native_->open_folder(entry, entry.parts.size(), false);
    timespec times[2] = {{0, UTIME_OMIT}, to_timespec(mtime)};
    if (::futimens(dir, times) != 0) {
        fail_with_errno("无法设置文件夹时间", entry.shown);
    }
}

}  // namespace unpack
