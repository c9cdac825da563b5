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

/// The receiving end of one download: reads the headers of each reply of `handle`'s request, judges the
/// final one, and writes its body to the file in whole chunks, counting them.
class ReplyWriter {
public:
    ReplyWriter(CURL* handle, std::string path, const DownloadEvents& events)
        : handle_(handle), path_(std::move(path)), events_(events) {}
    ~ReplyWriter() { close_quietly(); }
    ReplyWriter(const ReplyWriter&) = delete;
    ReplyWriter& operator=(const ReplyWriter&) = delete;

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* writer = static_cast<ReplyWriter*>(self);
        try {
            writer->header(std::string_view(data, size * count));
            return size * count;
        } catch (const std::exception& e) {
            writer->failure_ = e.what();
            return 0;  // ends the request at once, before any body byte
        }
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* writer = static_cast<ReplyWriter*>(self);
        try {
            writer->body(data, size * count);
            return size * count;
        } catch (const std::exception& e) {
            writer->failure_ = e.what();
            return 0;  // ends the request with a write error
        }
    }

    /// A failure of ours that ended the request, or the empty text.
    const std::string& failure() const { return failure_; }

    /// Checks the final reply's length and status and opens the file, once: when its headers end, or at
    /// the end of a request that never showed them.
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
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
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
            throw std::runtime_error(platform::errno_text(errno) + ": " + path_);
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
            throw std::runtime_error(platform::errno_text(errno) + ": " + path_);
        }
    }

    void close_quietly() noexcept {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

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
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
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
            throw std::runtime_error(platform::errno_text(errno) + ": " + path_);
        }
        received_ += n;
        events_.progress(download_percentage(received_, announced_));
    }

    CURL* handle_;
    std::string path_;
    const DownloadEvents& events_;
    std::string failure_;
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
std::optional<std::string> perform_download(const std::string& url, const std::string& path,
                                            const DownloadEvents& events, const HttpTimeouts& timeouts) {
    http_global_init();
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle) {
        return "the HTTP client could not be started";
    }
    CURL* h = handle.get();
    ReplyWriter writer(h, path, events);

    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string encoded = encode_url(url);
    IdleWatch idle(h, timeouts.stall_seconds);
    set_request_options(h, encoded, error_text, timeouts, idle);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer);
    // A proxy's answer to CONNECT is not the reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReplyWriter::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &writer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ReplyWriter::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &writer);

    CURLcode code = curl_easy_perform(h);
    if (!writer.failure().empty()) {
        writer.close_quietly();
        return writer.failure();
    }
    if (code != CURLE_OK) {
        std::string reason = request_error(code, error_text, idle);
        // What arrived before the failure stays in the file, as one last chunk.
        try {
            writer.flush_last_chunk();
        } catch (const std::exception&) {
        }
        writer.close_quietly();
        return reason;
    }
    try {
        writer.begin();  // a reply whose headers never ended is checked here
        writer.flush_last_chunk();
        writer.close();
    } catch (const std::exception& e) {
        writer.close_quietly();
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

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
    std::string folder = platform::parent_folder(path);
    if (!platform::path_exists(folder)) {
        events.failed("目录不存在:" + folder);
        return;
    }
    if (std::optional<std::string> unsafe = unsafe_file_name(platform::last_component_posix(url))) {
        events.failed(*unsafe);
        return;
    }
    if (std::optional<std::string> bad = bad_url(url)) {
        events.failed(*bad);
        return;
    }
    std::optional<std::string> failure;
    try {
        failure = perform_download(url, path, events, timeouts);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        events.failed(*failure);
    } else {
        events.finished(path);
    }
}
