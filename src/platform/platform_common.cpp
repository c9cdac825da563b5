// Path rules shared by every platform: pure text functions; and what every platform examines alike.
#include <algorithm>
#include <cstdint>
#include <system_error>

#include "AutoProcess.h"  // the strict UTF-8 check
#include "platform/platform.h"

namespace platform {

namespace {

bool is_sep(char c) {
    return c == '\\' || c == '/';
}

// Splits a Windows path into its drive ("C:" or "\\server\share") and the rest.
std::pair<std::string_view, std::string_view> split_drive_windows(std::string_view p) {
    if (p.size() >= 2) {
        if (is_sep(p[0]) && is_sep(p[1]) && (p.size() < 3 || !is_sep(p[2]))) {
            size_t index = p.find_first_of("\\/", 2);
            if (index == std::string_view::npos) {
                return {p.substr(0, 0), p};
            }
            size_t index2 = p.find_first_of("\\/", index + 1);
            // A UNC path has no empty server or share name.
            if (index2 == index + 1) {
                return {p.substr(0, 0), p};
            }
            if (index2 == std::string_view::npos) {
                index2 = p.size();
            }
            return {p.substr(0, index2), p.substr(index2)};
        }
        if (p[1] == ':') {
            return {p.substr(0, 2), p.substr(2)};
        }
    }
    return {p.substr(0, 0), p};
}

}  // namespace

std::string join_windows(std::string_view first, std::string_view second) {
    auto [drive, rest] = split_drive_windows(first);
    std::string result_drive(drive);
    std::string result_path(rest);
    auto [p_drive, p_path] = split_drive_windows(second);
    if (!p_path.empty() && is_sep(p_path.front())) {
        // A rooted component keeps only the drive of what came before.
        if (!p_drive.empty() || result_drive.empty()) {
            result_drive = p_drive;
        }
        result_path = p_path;
    } else if (!p_drive.empty() && p_drive != result_drive && !equal_ascii_no_case(p_drive, result_drive)) {
        // Another drive: the first component no longer counts.
        result_drive = p_drive;
        result_path = p_path;
    } else {
        if (!p_drive.empty()) {
            result_drive = p_drive;
        }
        if (!result_path.empty() && !is_sep(result_path.back())) {
            result_path += '\\';
        }
        result_path += p_path;
    }
    // A UNC share followed by a relative path still needs its separator.
    if (!result_path.empty() && !is_sep(result_path.front()) && !result_drive.empty() &&
        result_drive.back() != ':') {
        return result_drive + '\\' + result_path;
    }
    return result_drive + result_path;
}

std::string join_posix(std::string_view first, std::string_view second) {
    if (!second.empty() && second.front() == '/') {
        return std::string(second);
    }
    std::string result(first);
    if (!result.empty() && result.back() != '/') {
        result += '/';
    }
    result += second;
    return result;
}

std::string join(std::string_view first, std::string_view second) {
#ifdef _WIN32
    return join_windows(first, second);
#else
    return join_posix(first, second);
#endif
}

std::string drive_part_windows(std::string_view path) {
    return std::string(split_drive_windows(path).first);
}

bool equal_ascii_no_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

// `rest` without its last component and the separators before it, after `drive`; separators alone (the
// root) stay.
std::string parent_after_drive(std::string_view drive, std::string_view rest, std::string_view separators) {
    size_t cut = rest.find_last_of(separators);
    std::string_view head = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut + 1);
    size_t keep = head.find_last_not_of(separators);
    if (keep != std::string_view::npos) {
        head = head.substr(0, keep + 1);
    }
    return std::string(drive) + std::string(head);
}

std::string_view after_last_of(std::string_view path, std::string_view separators) {
    size_t cut = path.find_last_of(separators);
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string parent_folder_windows(std::string_view path) {
    std::string_view drive = split_drive_windows(path).first;
    return parent_after_drive(drive, path.substr(drive.size()), "\\/");
}

std::string parent_folder_posix(std::string_view path) {
    return parent_after_drive({}, path, "/");
}

std::string parent_folder(std::string_view path) {
#ifdef _WIN32
    return parent_folder_windows(path);
#else
    return parent_folder_posix(path);
#endif
}

std::string_view last_component_posix(std::string_view path) {
    return after_last_of(path, "/");
}

std::string_view last_component_both_separators(std::string_view path) {
    return after_last_of(path, "\\/");
}

bool is_windows_safe_name(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') {
        return false;  // also "." and ".."; Windows drops a trailing dot or space and reaches another file
    }
    for (unsigned char c : name) {
        if (c < 0x20 ||
            std::string_view("<>:\"|?*/\\").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    // A device name stays a device with any extension, and with blanks before the extension.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equal_ascii_no_case(base, device)) {
            return false;
        }
    }
    if (base.size() >= 4 &&
        (equal_ascii_no_case(base.substr(0, 3), "COM") || equal_ascii_no_case(base.substr(0, 3), "LPT"))) {
        std::string_view number = base.substr(3);
        // Windows counts the superscript digits one to three as port numbers too.
        if ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
            number == "\u00b2" || number == "\u00b3") {
            return false;
        }
    }
    return true;
}

std::filesystem::path to_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool path_exists(std::string_view utf8) {
    std::error_code ec;
    return !utf8.empty() && std::filesystem::exists(to_path(utf8), ec);
}

std::string errno_text(int error) {
    // Windows' C runtime has English texts only; glibc's follow the locale, whose charset may be another.
    std::string text = std::generic_category().message(error);
    return is_valid_utf8(text) ? text : "errno " + std::to_string(error);
}

namespace {

// The one conversion from wide text to UTF-8; `replace` puts U+FFFD where the text is no text, else it
// fails there.
std::optional<std::string> wide_to_utf8(std::wstring_view wide, bool replace) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        auto c = static_cast<std::uint32_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(wide[i + 1]) - 0xDC00);
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            if (!replace) {
                return std::nullopt;
            }
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> utf8_of_wide(std::wstring_view wide) {
    return wide_to_utf8(wide, false);
}

std::string utf8_of_wide_replacing_invalid(std::wstring_view wide) {
    return *wide_to_utf8(wide, true);
}

}  // namespace platform
