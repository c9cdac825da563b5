// The streamed download: one GET whose body goes to a file in chunks of at most 1 KiB, with a percentage
// after each chunk.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "AutoProcess.h"
#include "AutoProcess_http.h"

namespace {

constexpr size_t chunk_size = 1024;
// libcurl hands the body over in pieces of its receive buffer; a large one keeps big files fast.
constexpr long receive_buffer = 512 * 1024;
// The file's own buffer, so that 1 KiB writes do not each cost a system call.
constexpr size_t file_buffer = 256 * 1024;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string errno_text(int error, const std::string& path) {
    return platform::errno_text(error) + ": " + path;
}

/// The announced length from the header's value: decimal digits only.
std::uint64_t parse_content_length(std::string_view value) {
    std::string_view digits = trim_blanks(value);
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::runtime_error("content-length 不是整数:" + std::string(value));
    }
    std::uint64_t length = 0;
    for (char c : digits) {
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

/// One download in progress: the headers of the reply being read, the file and the counts.
class Transfer {
public:
    Transfer(std::string path, const DownloadEvents& events) : path_(std::move(path)), events_(events) {}
    ~Transfer() { close_quietly(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        try {
            transfer->header(std::string_view(data, size * count));
            return size * count;
        } catch (const std::exception& e) {
            transfer->error_ = e.what();
            return 0;  // ends the transfer at once, before any body byte
        }
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        try {
            transfer->body(data, size * count);
            return size * count;
        } catch (const std::exception& e) {
            transfer->error_ = e.what();
            return 0;  // ends the transfer with a write error
        }
    }

    /// Checks the final reply's length and status and opens the file, once: when its headers end, or at
    /// the end of a transfer that never showed them.
    void begin() {
        if (started_) {
            return;
        }
        started_ = true;
        // The length is looked at before the status: a reply without a usable one fails whatever its status.
        if (!content_length_) {
            throw std::runtime_error("回复中没有 content-length 头");
        }
        announced_ = parse_content_length(*content_length_);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            throw std::runtime_error("返回值为:" + std::to_string(status));
        }
        std::filesystem::path target = platform::to_path(path_);
#ifdef _WIN32
        file_ = _wfopen(target.c_str(), L"wb");
#else
        file_ = std::fopen(target.c_str(), "wb");
#endif
        if (!file_) {
            throw std::runtime_error(errno_text(errno, path_));
        }
        std::setvbuf(file_, nullptr, _IOFBF, file_buffer);
    }

    /// Writes the bytes still short of a whole chunk as the last chunk.
    void flush_last_chunk() {
        if (pending_size_ > 0) {
            size_t n = pending_size_;
            pending_size_ = 0;
            write_chunk(pending_.data(), n);
        }
    }

    /// Closes the file; a failure to flush what was written is the download's failure.
    void close() {
        if (!file_) {
            return;
        }
        std::FILE* file = file_;
        file_ = nullptr;
        errno = 0;
        if (std::fclose(file) != 0) {
            throw std::runtime_error(errno_text(errno, path_));
        }
    }

    void close_quietly() noexcept {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    CURL* handle = nullptr;
    std::string error_;  // a failure of ours that ended the transfer

private:
    void header(std::string_view line) {
        if (started_) {
            return;  // trailers after the body
        }
        // Every reply of a redirect chain starts with its status line; only the last one's headers count.
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            content_length_.reset();
            location_ = false;
            return;
        }
        if (trim_blanks(line).empty()) {
            headers_ended();
            return;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        std::string_view name = trim_blanks(line.substr(0, colon));
        std::string_view value = trim_blanks(line.substr(colon + 1));
        if (platform::equal_ascii_no_case(name, "content-length")) {
            content_length_ = std::string(value);
        } else if (platform::equal_ascii_no_case(name, "location")) {
            location_ = !value.empty();
        }
    }

    /// The end of one reply's headers: the final reply is judged now, before any of its body arrives.
    void headers_ended() {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status >= 100 && status < 200;
        const bool followed = status >= 300 && status < 400 && location_;
        if (!interim && !followed) {
            begin();
        }
    }

    void body(const char* data, size_t length) {
        begin();
        // Whole chunks of 1 KiB, whatever pieces the network delivers; the rest waits for the next piece.
        if (pending_size_ > 0) {
            size_t n = (std::min)(chunk_size - pending_size_, length);  // windows.h may define a min macro
            std::memcpy(pending_.data() + pending_size_, data, n);
            pending_size_ += n;
            data += n;
            length -= n;
            if (pending_size_ < chunk_size) {
                return;
            }
            pending_size_ = 0;
            write_chunk(pending_.data(), chunk_size);
        }
        for (; length >= chunk_size; data += chunk_size, length -= chunk_size) {
            write_chunk(data, chunk_size);
        }
        std::memcpy(pending_.data(), data, length);
        pending_size_ = length;
    }

    void write_chunk(const char* data, size_t n) {
        errno = 0;
        if (std::fwrite(data, 1, n, file_) != n) {
            throw std::runtime_error(errno_text(errno, path_));
        }
        received_ += n;
        events_.progress(download_percentage(received_, announced_));
    }

    std::string path_;
    const DownloadEvents& events_;
    std::optional<std::string> content_length_;
    bool location_ = false;
    bool started_ = false;
    std::uint64_t announced_ = 0;
    std::uint64_t received_ = 0;
    std::array<char, chunk_size> pending_{};
    size_t pending_size_ = 0;
    std::FILE* file_ = nullptr;
};

/// Runs the request and the writing; returns the failure's reason, or nothing when the body was written.
std::optional<std::string> transfer(const std::string& url, const std::string& path,
                                    const DownloadEvents& events, const HttpTimeouts& timeouts) {
    http_global_init();
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle) {
        return "the HTTP client could not be started";
    }
    CURL* h = handle.get();
    Transfer transfer(path, events);
    transfer.handle = h;

    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string encoded = encode_url(url);
    IdleWatch idle(timeouts.stall_seconds);
    set_request_options(h, encoded, error_text, timeouts, idle);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer);
    // A proxy's answer to CONNECT is not the reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(h);
    if (!transfer.error_.empty()) {
        transfer.close_quietly();
        return transfer.error_;
    }
    if (code != CURLE_OK) {
        std::string reason = request_error(code, error_text, idle);
        // What arrived before the failure stays in the file, as one last chunk.
        try {
            transfer.flush_last_chunk();
        } catch (const std::exception&) {
        }
        transfer.close_quietly();
        return reason;
    }
    try {
        transfer.begin();  // a reply whose headers never ended is checked here
        transfer.flush_last_chunk();
        transfer.close();
    } catch (const std::exception& e) {
        transfer.close_quietly();
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

std::string parent_folder(std::string_view path) {
#ifdef _WIN32
    std::string drive = platform::drive_part_windows(path);
    std::string_view rest = path.substr(drive.size());
    constexpr std::string_view separators = "\\/";
#else
    std::string drive;
    std::string_view rest = path;
    constexpr std::string_view separators = "/";
#endif
    size_t cut = rest.find_last_of(separators);
    std::string_view head = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut + 1);
    // Trailing separators go, unless the head is nothing but separators (the root).
    size_t keep = head.find_last_not_of(separators);
    if (keep != std::string_view::npos) {
        head = head.substr(0, keep + 1);
    }
    return drive + std::string(head);
}

std::string_view link_file_name(std::string_view link) {
    size_t cut = link.rfind('/');
    return cut == std::string_view::npos ? link : link.substr(cut + 1);
}

std::optional<std::string> unsafe_file_name(std::string_view file_name) {
    // An empty name (a link ending in "/") names the save folder itself, which the opening refuses.
    if (!file_name.empty() && !platform::is_windows_safe_name(file_name)) {
        return "文件名不安全:" + std::string(file_name);
    }
    return std::nullopt;
}

int download_percentage(std::uint64_t received, std::uint64_t announced) {
    if (announced == 0) {
        throw std::domain_error("除数为零:content-length 为 0");
    }
    double percent = static_cast<double>(received) / static_cast<double>(announced) * 100.0;
    if (percent >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(percent);
}

void stream_download(const std::string& url, const std::string& path, const DownloadEvents& events,
                     const HttpTimeouts& timeouts) {
    std::string folder = parent_folder(path);
    std::error_code ec;
    if (!std::filesystem::exists(platform::to_path(folder), ec)) {
        events.failed("目录不存在:" + folder);
        return;
    }
    if (std::optional<std::string> unsafe = unsafe_file_name(link_file_name(url))) {
        events.failed(*unsafe);
        return;
    }
    if (std::optional<std::string> bad = bad_url(url)) {
        events.failed(*bad);
        return;
    }
    std::optional<std::string> failure;
    try {
        failure = transfer(url, path, events, timeouts);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        events.failed(*failure);
    } else {
        events.finished(path);
    }
}
