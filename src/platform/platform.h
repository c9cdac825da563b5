// The few things the core needs from the operating system: the shell's Documents folder, the registry,
// the environment, the rules for joining and splitting paths, and the texts of the system's errors. One
// implementation per platform, chosen at build time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The user's Documents folder as the shell reports it, or the empty text when it cannot be had.
std::string documents_folder();

/// The outcome of reading one value of the registry.
struct RegistryValue {
    enum class Status { ok, not_found, error };
    Status status = Status::not_found;
    std::string data;   // the value's text when ok
    std::string error;  // the platform's code and description when error
};

/// Read access to HKEY_LOCAL_MACHINE. Tests hand in their own registry.
class Registry {
public:
    virtual ~Registry() = default;
    /// Opens `key_path` below HKEY_LOCAL_MACHINE and reads `value_name`; the key is closed before returning.
    virtual RegistryValue read_local_machine(const std::string& key_path,
                                             const std::string& value_name) const = 0;
};

/// The system's registry; on platforms without one, a registry that holds no keys.
const Registry& system_registry();

/// The value of an environment variable found by name without regard to case.
std::optional<std::string> get_env(std::string_view name);

/// Joins two path components by the Windows rules: a backslash goes between them unless the first is empty,
/// ends in a separator or is a bare drive; a rooted second component replaces all but the drive.
std::string join_windows(std::string_view first, std::string_view second);

/// Joins two path components by the POSIX rules: a slash between them, an absolute second one wins.
std::string join_posix(std::string_view first, std::string_view second);

/// The platform's join: the Windows rules on Windows, the POSIX rules elsewhere.
std::string join(std::string_view first, std::string_view second);

/// The drive part of a Windows path: "C:" for a drive letter, "\\server\share" for a UNC path, else "".
std::string drive_part_windows(std::string_view path);

/// Whether two texts are equal when ASCII letters are compared without regard to case; other bytes must
/// match exactly, whatever the process locale.
bool equal_ascii_no_case(std::string_view a, std::string_view b);

/// The folder that holds `path` by the Windows rules: the path without its last component, with backslash
/// and slash as separators and the drive ("C:", "\\server\share") kept whole. Separators that end the rest
/// go, unless they are all that is left after the drive (the root: "C:/a" gives "C:/"). A path of one
/// component gives its drive, or the empty text.
std::string parent_folder_windows(std::string_view path);

/// The folder that holds `path` by the POSIX rules: as parent_folder_windows with slash the only separator
/// and no drive ("/a" gives "/").
std::string parent_folder_posix(std::string_view path);

/// The platform's parent folder: the Windows rules on Windows, the POSIX rules elsewhere.
std::string parent_folder(std::string_view path);

/// The text after the last slash, or all of it: the last component of a POSIX path, and a link's file name.
std::string_view last_component_posix(std::string_view path);

/// The text after the last backslash or slash, or all of it, on every system: for a name that must not
/// keep either separator wherever it was written.
std::string_view last_component_both_separators(std::string_view path);

/// Whether `name`, one component of a path, names a plain file or folder on Windows: not empty, "." or
/// "..", no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without an extension), no trailing dot
/// or space, none of <>:"|?* or the separators, no control character. The same rule on every system, since
/// what we write is made for Windows.
bool is_windows_safe_name(std::string_view name);

/// A file-system path from UTF-8 text, never through the narrow code page.
std::filesystem::path to_path(std::string_view utf8);

/// The UTF-8 text of a file-system path. Throws when the path has none (see utf8_name).
std::string from_path(const std::filesystem::path& path);

/// Whether a file or folder exists at `utf8`; the empty text, and a path that cannot be examined, name
/// nothing.
bool path_exists(std::string_view utf8);

/// The UTF-8 text of a path, or nothing when it has none: on Windows a name holding an unpaired UTF-16
/// surrogate (NTFS allows it), elsewhere bytes that are not UTF-8. Listings skip such names.
std::optional<std::string> utf8_name(const std::filesystem::path& path);

/// The description of an errno value, in UTF-8. The generic category's: the system category would read
/// the number as a Win32 code on Windows.
std::string errno_text(int error);

/// The UTF-8 text of wide text in UTF-16 code units (pairs too, also where wchar_t has 32 bits; a value
/// past U+FFFF there stands for itself), or nothing when it holds an unpaired surrogate or a value past
/// U+10FFFF: for names, which must lead to the same file again.
std::optional<std::string> utf8_of_wide(std::wstring_view wide);

/// As utf8_of_wide, with U+FFFD for each unit that is not text, as Windows converts: for the system's own
/// texts, shown or passed on but never used as a name.
std::string utf8_of_wide_replacing_invalid(std::wstring_view wide);

#ifdef _WIN32
/// "[WinError 5] Access is denied": a Windows error code and the system's description of it (FormatMessageW),
/// in UTF-8.
std::string windows_error_text(unsigned long code);

/// The full path of `utf8` in the "\\?\" form, which the wide file calls take past MAX_PATH: made absolute,
/// "." and ".." resolved, slashes turned into backslashes, a UNC path as "\\?\UNC\server\share\...". A path
/// already in that form, or naming a device ("\\.\"), is returned as it is.
std::wstring long_path(std::string_view utf8);
#endif

}  // namespace platform
