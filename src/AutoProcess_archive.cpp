// Unpacking a downloaded 7z archive into a folder with libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#endif

#include "AutoProcess.h"

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

constexpr size_t read_block = 1 << 20;

#ifndef _WIN32
/// Makes this thread's character type UTF-8 while it lives. libarchive turns 7z's UTF-16 entry names into
/// the locale's multibyte text, so under a "C" locale a Chinese name would not convert at all.
class Utf8Ctype {
public:
    Utf8Ctype() {
        if (strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
            return;
        }
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            utf8_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (utf8_ != static_cast<locale_t>(0)) {
                break;
            }
        }
        if (utf8_ != static_cast<locale_t>(0)) {
            previous_ = uselocale(utf8_);
        }
    }
    ~Utf8Ctype() {
        if (utf8_ != static_cast<locale_t>(0)) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

private:
    locale_t utf8_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};
#endif

std::string reader_error(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text ? text : fallback;
}

/// An entry's own path as a relative path, or an error when it is absolute or climbs with "..".
std::filesystem::path relative_entry_path(const std::filesystem::path& name, const std::string& shown) {
    if (name.empty() || name.has_root_name() || name.has_root_directory()) {
        throw std::runtime_error("条目路径超出目标目录:" + shown);
    }
    for (const std::filesystem::path& part : name) {
        if (part == "..") {
            throw std::runtime_error("条目路径超出目标目录:" + shown);
        }
    }
    return name;
}

/// A symbolic link may point only at something inside the folder, seen from the link's own place.
void check_symlink(const std::filesystem::path& entry, const std::filesystem::path& link,
                   const std::string& shown) {
    if (link.has_root_name() || link.has_root_directory()) {
        throw std::runtime_error("链接指向目标目录之外:" + shown);
    }
    std::filesystem::path resolved = (entry.parent_path() / link).lexically_normal();
    if (!resolved.empty() && *resolved.begin() == "..") {
        throw std::runtime_error("链接指向目标目录之外:" + shown);
    }
}

#ifdef _WIN32
std::filesystem::path entry_path(archive_entry* e) {
    const wchar_t* w = archive_entry_pathname_w(e);
    return w ? std::filesystem::path(w) : std::filesystem::path();
}
std::filesystem::path entry_hardlink(archive_entry* e) {
    const wchar_t* w = archive_entry_hardlink_w(e);
    return w ? std::filesystem::path(w) : std::filesystem::path();
}
std::filesystem::path entry_symlink(archive_entry* e) {
    const wchar_t* w = archive_entry_symlink_w(e);
    return w ? std::filesystem::path(w) : std::filesystem::path();
}
void set_entry_path(archive_entry* e, const std::filesystem::path& p) {
    archive_entry_copy_pathname_w(e, p.c_str());
}
void set_entry_hardlink(archive_entry* e, const std::filesystem::path& p) {
    archive_entry_copy_hardlink_w(e, p.c_str());
}
#else
std::filesystem::path entry_path(archive_entry* e) {
    const char* n = archive_entry_pathname(e);
    return n ? platform::to_path(n) : std::filesystem::path();
}
std::filesystem::path entry_hardlink(archive_entry* e) {
    const char* n = archive_entry_hardlink(e);
    return n ? platform::to_path(n) : std::filesystem::path();
}
std::filesystem::path entry_symlink(archive_entry* e) {
    const char* n = archive_entry_symlink(e);
    return n ? platform::to_path(n) : std::filesystem::path();
}
void set_entry_path(archive_entry* e, const std::filesystem::path& p) {
    archive_entry_copy_pathname(e, p.c_str());
}
void set_entry_hardlink(archive_entry* e, const std::filesystem::path& p) {
    archive_entry_copy_hardlink(e, p.c_str());
}
#endif

/// An entry must not replace the archive being read, nor put a folder in its place on the way to a deeper
/// entry. A link on the way is no match: libarchive replaces a link at the end and refuses one in the middle.
void check_not_archive(const std::filesystem::path& root, const std::filesystem::path& relative,
                       const std::filesystem::path& archive_file, const std::string& shown) {
    std::filesystem::path target = root;
    for (const std::filesystem::path& part : relative) {
        target /= part;
        std::error_code error;
        std::filesystem::file_status status = std::filesystem::symlink_status(target, error);
        if (error || !std::filesystem::exists(status) || std::filesystem::is_symlink(status)) {
            return;
        }
        if (std::filesystem::is_regular_file(status) &&
            std::filesystem::equivalent(target, archive_file, error)) {
            throw std::runtime_error("条目会覆盖压缩包本身:" + shown);
        }
    }
}

void unpack(const std::string& archive_path, const std::string& folder) {
    // Entries are placed below the folder's real path: libarchive refuses to write through a symbolic link,
    // and one in the folder's own path must not count against the entries.
    std::filesystem::path root = std::filesystem::canonical(platform::to_path(folder));

    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer) {
        throw std::runtime_error("the archive reader could not be started");
    }
    archive_read_support_format_7zip(reader.get());
    std::filesystem::path source = platform::to_path(archive_path);
#ifdef _WIN32
    int opened = archive_read_open_filename_w(reader.get(), source.c_str(), read_block);
#else
    int opened = archive_read_open_filename(reader.get(), source.c_str(), read_block);
#endif
    if (opened != ARCHIVE_OK) {
        throw std::runtime_error(reader_error(reader.get(), "cannot open the archive"));
    }
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(writer.get());

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r < ARCHIVE_WARN) {
            throw std::runtime_error(reader_error(reader.get(), "cannot read the archive"));
        }
        std::filesystem::path name = entry_path(entry);
        if (name.empty()) {
            throw std::runtime_error(reader_error(reader.get(), "an entry without a name"));
        }
        std::string shown = platform::from_path(name);
        std::filesystem::path relative = relative_entry_path(name, shown);
        check_not_archive(root, relative, source, shown);
        set_entry_path(entry, root / relative);
        std::filesystem::path hardlink = entry_hardlink(entry);
        if (!hardlink.empty()) {
            set_entry_hardlink(entry, root / relative_entry_path(hardlink, platform::from_path(hardlink)));
        }
        std::filesystem::path symlink = entry_symlink(entry);
        if (!symlink.empty()) {
            check_symlink(relative, symlink, shown);
        }

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw std::runtime_error(reader_error(writer.get(), "cannot write an entry"));
        }
        for (;;) {
            const void* data = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            r = archive_read_data_block(reader.get(), &data, &size, &offset);
            if (r == ARCHIVE_EOF) {
                break;
            }
            if (r < ARCHIVE_WARN) {
                throw std::runtime_error(reader_error(reader.get(), "cannot read an entry"));
            }
            if (archive_write_data_block(writer.get(), data, size, offset) < ARCHIVE_WARN) {
                throw std::runtime_error(reader_error(writer.get(), "cannot write an entry"));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw std::runtime_error(reader_error(writer.get(), "cannot finish an entry"));
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        throw std::runtime_error(reader_error(writer.get(), "cannot finish the unpacking"));
    }
}

}  // namespace

Result<Nothing> unpack_7z(const std::string& archive_path, const std::string& folder) {
#ifndef _WIN32
    Utf8Ctype utf8;
#endif
    Result<Nothing> result;
    try {
        unpack(archive_path, folder);
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}
