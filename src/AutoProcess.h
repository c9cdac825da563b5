// Game and mod files: the Documents, mod and game folders, mod discovery, reading and saving definition
// files, the one-shot URL fetch, the streamed download and unpacking a 7z archive. Plain C++ with UTF-8
// texts; nothing here knows the window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

/// An ok flag with the payload, or with the failure's message when not ok.
template <class T>
struct Result {
    bool ok = false;
    T value{};
    std::string error;
};

/// The payload of a result that carries none.
struct Nothing {};

// ---- folders and mod discovery -------------------------------------------------------------------------

/// (Documents folder, mod folder). Throws std::runtime_error when the environment fallback lacks
/// SYSTEMROOT or HOMEPATH.
std::pair<std::string, std::string> get_mod_path();

/// The game's install folder from the registry, with a second look below "SOFTWARE\" when the first finds
/// nothing.
Result<std::string> get_ra3_path(std::optional<std::string> base_reg_path = std::nullopt,
                                 const platform::Registry& registry = platform::system_registry());

/// The definition files of the mods below `base_path`, never empty when ok. Throws
/// std::filesystem::filesystem_error when the base folder or one of its sub-folders cannot be listed.
Result<std::vector<std::string>> get_mods(const std::string& base_path);

/// The extension of a name: from its last dot on, unless only dots stand before that dot.
std::string_view name_extension(std::string_view name);

// ---- definition files ----------------------------------------------------------------------------------

/// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

/// One line of a text, without its line end, and whether a line end closed it.
struct TextLine {
    std::string_view text;
    bool ended = false;
};

/// Splits `text` into lines: CR LF, a lone CR and a lone LF each end one. Only the last line can lack an
/// end; an empty text has no line. The views point into `text`.
std::vector<TextLine> split_lines(std::string_view text);

/// The load order that the "add-big" lines of a definition file's text name, in file order. Fails on
/// invalid UTF-8 and on an "add-big" line without a blank.
Result<std::vector<std::string>> parse_load_order(std::string_view contents);

/// The largest definition file that is read; a larger one fails the read instead of filling the memory.
inline constexpr std::uint64_t kMaxDefinitionFileSize = 64u << 20;

/// The load order of the definition file at `skufile_path`; fails as parse_load_order, or when it cannot
/// be read: it is missing, is no regular file (a FIFO, device or socket fails at once, never blocks) or is
/// larger than kMaxDefinitionFileSize.
Result<std::vector<std::string>> read_load_order(const std::string& skufile_path);

/// The new text of a definition file whose text is `contents`, with its archive lines replaced by `mods`;
/// every line feed, one inside an entry too, is written as CR LF. Fails on invalid UTF-8 (in the text or an
/// entry) and when no line but archive lines is left to keep.
Result<std::string> rewrite_skudef(std::string_view contents, const std::vector<std::string>& mods);

/// The names of the entries of `folder`, files and folders alike, whose extension is exactly ".big" or
/// ".lyi", in listing order. Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::string> list_archives(const std::string& folder);

/// Replaces the archive lines of a definition file with `mods`, keeping every other line. The new text goes
/// to a temporary file in the same folder, which then takes the file's place. Where that cannot work (the
/// folder may not be written, the file has other hard links or an owner the new file cannot take), the file
/// is written in place, after room for the new text was made: a failure before the first byte is written
/// leaves the old bytes whole, and a later one puts them back where it can.
Result<Nothing> save_skudef(const std::string& skufile_path, const std::vector<std::string>& mods);

#ifdef _WIN32
namespace platform {
struct Win32FileCalls;
}
/// save_skudef through the given Win32 file calls; tests hand in calls that fail.
Result<Nothing> save_skudef(const std::string& skufile_path, const std::vector<std::string>& mods,
                            const platform::Win32FileCalls& calls);
#endif

// ---- one-shot fetch ------------------------------------------------------------------------------------

/// How long a request may wait for a connection, and for the next byte once connected.
struct HttpTimeouts {
    long connect_seconds = 30;
    long stall_seconds = 60;
};

/// Prepares the HTTP client once per process; safe to call from any thread, any number of times.
void http_global_init();

/// `url` with every byte that a URL cannot carry percent-encoded: controls, space, DEL, "<>\^`{|}, the
/// bytes outside ASCII, and a "%" that does not start an escape. Escapes and reserved characters stay.
std::string encode_url(std::string_view url);

/// One GET of `path`; calls `target` with (ok, payload) as get_cloud describes, on the caller's thread.
void get_cloud_request(const std::string& path, const std::function<void(bool, const std::string&)>& target,
                       const HttpTimeouts& timeouts);

/// Fetches `path` and hands `target` (arg, ok, payload): ok and the body on status 200, else false and
/// "返回值为:{status}" or the request's error. Only an absolute http or https URL is requested, and a body
/// is held up to 64 MiB after decoding; a larger one fails the request. A callback that throws on the reply
/// is called once more with false and its error's message; what that second call throws leaves get_cloud.
/// Runs on the caller's thread.
template <class Tag, class Target>
void get_cloud(const std::string& path, Target target, const Tag& arg, const HttpTimeouts& timeouts = {}) {
    get_cloud_request(
        path, [&](bool ok, const std::string& payload) { target(arg, ok, payload); }, timeouts);
}

// ---- downloads and unpacking ---------------------------------------------------------------------------

/// What a download reports, on the thread that runs it: zero or more percentages, then exactly one of
/// finished (with the target path) and failed (with the reason).
struct DownloadEvents {
    std::function<void(int percent)> progress;
    std::function<void(const std::string& path)> finished;
    std::function<void(const std::string& reason)> failed;
};

/// The reason why a downloaded file may not bear `file_name` (it would not land directly inside the save
/// folder as a plain file on Windows), or nothing. The empty name is left to the opening, which fails.
std::optional<std::string> unsafe_file_name(std::string_view file_name);

/// `received` against `announced` in percent, truncated toward zero and not clamped at 100 (only at
/// INT_MAX). Throws std::domain_error when `announced` is 0.
int download_percentage(std::uint64_t received, std::uint64_t announced);

/// Downloads `url` into `path`, the save folder joined with the link's file name: checks the folder, the
/// name and the URL, then one GET with "Accept-Encoding: identity" whose final reply is judged when its
/// headers end; the body is written in chunks of 1024 bytes (only the last may be shorter) with a
/// percentage after each. Blocks the calling thread, on which every event runs.
void stream_download(const std::string& url, const std::string& path, const DownloadEvents& events,
                     const HttpTimeouts& timeouts = {});

/// Unpacks every entry of the 7z archive at `archive_path` into `folder` with 7-Zip's engine, loaded from
/// `engine_library` (empty: its usual place). Only regular files and folders with names safe on Windows are
/// created, never through a link; each file replaces an older one only once it is known good. Fails with a
/// Chinese reason at the first entry that is refused or fails; entries finished before it stay.
Result<Nothing> unpack_7z(const std::string& archive_path, const std::string& folder,
                          const std::string& engine_library = {});
