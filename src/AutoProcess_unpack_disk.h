// What unpacking does on disk, written by us rather than by the engine: reading the archive, and creating
// only regular files and folders below one folder, never through a link, each file written to a temporary
// file in its final folder and put in place only once it is known good. One implementation per platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace unpack {

/// A failure with its reason for the user, in Chinese where the text is ours.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The relative path of an entry: its checked components, and its name as the archive gives it.
struct EntryPath {
    std::vector<std::string> parts;
    std::string shown;

    /// The first `count` components, joined with "/", for a reason.
    std::string prefix(std::size_t count) const {
        std::string text;
        for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
            text += (i ? "/" : "") + parts[i];
        }
        return text;
    }
};

/// Modification time as Windows counts it: 100 ns units since 1601-01-01 (UTC).
using FileTime = std::uint64_t;

/// The archive file, opened for reading. Throws Failure when it cannot be opened or is not a regular file.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    /// Reads at most `size` bytes at the current position; 0 at the end. Throws Failure.
    std::uint32_t read(void* data, std::uint32_t size);
    /// Moves the position as lseek does (origin 0 start, 1 current, 2 end); returns the new position.
    std::uint64_t seek(std::int64_t offset, std::uint32_t origin);

    struct Native;
    const Native& native() const { return *native_; }

private:
    std::unique_ptr<Native> native_;
    std::string path_;
};

/// The folder that takes the entries. It may itself be reached through a link; below it, nothing is.
class Destination {
public:
    /// Throws Failure when `folder` cannot be opened as a folder.
    Destination(const std::string& folder, const ArchiveFile& archive);
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    /// Creates the folder `entry` and the ones above it where missing.
    void make_folder(const EntryPath& entry);
    /// Starts the file `entry`: a new temporary file in its folder (made where missing).
    void begin_file(const EntryPath& entry);
    /// Appends to the file begun last.
    void write(const void* data, std::size_t size);
    /// Closes the file begun last, gives it `mtime` and puts it in place of any older file of its name.
    void finish_file(std::optional<FileTime> mtime);
    /// Removes the file begun last, if any; the older file of its name stays as it was. Never throws.
    void drop_file() noexcept;
    /// Gives the folder `entry` its modification time, once everything inside it is written.
    void set_folder_time(const EntryPath& entry, FileTime mtime);

    struct Native;

private:
    std::unique_ptr<Native> native_;
};

}  // namespace unpack
