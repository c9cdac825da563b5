// The one-shot URL fetch.
#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "AutoProcess.h"
#include "AutoProcess_http.h"

namespace {

// A fetched body is held whole, so it is held only up to this size, counted after decoding.
constexpr size_t fetch_limit = size_t(64) << 20;
// Past this size a body gets room for the whole limit at once: one allocation whose pages are touched only
// as bytes arrive, where growing step by step would hold the old copy beside the new one.
constexpr size_t small_body = size_t(1) << 20;

/// The body as it arrives, or why it was refused.
struct Body {
    std::string bytes;
    std::string failure;
};

/// The content encodings that the fetch announces: those the client decodes, but not zstd, whose decoder
/// may keep a window of up to 128 MiB beside the body.
const char* accepted_encodings() {
    static const std::string list = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::string codings;
        if (info->features & CURL_VERSION_LIBZ) {
            codings = "gzip, deflate";
        }
        if (info->features & CURL_VERSION_BROTLI) {
            codings += codings.empty() ? "br" : ", br";
        }
        return codings;
    }();
    return list.empty() ? nullptr : list.c_str();
}

/// Refuses a reply in zstd, which was not asked for, before its body is decoded.
size_t check_header(char* data, size_t size, size_t count, void* self) {
    const size_t length = size * count;
    std::string_view line(data, length);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !platform::equal_ascii_no_case(trim_blanks(line.substr(0, colon)), "content-encoding")) {
        return length;
    }
    std::string_view codings = line.substr(colon + 1);
    while (!codings.empty()) {
        size_t comma = codings.find(',');
        if (platform::equal_ascii_no_case(trim_blanks(codings.substr(0, comma)), "zstd")) {
            static_cast<Body*>(self)->failure =
                "不支持的内容编码:" + std::string(trim_blanks(line.substr(colon + 1)));
            return 0;  // ends the transfer
        }
        codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    }
    return length;
}

size_t append_body(char* data, size_t size, size_t count, void* self) {
    auto* body = static_cast<Body*>(self);
    const size_t length = size * count;
    if (length > fetch_limit - body->bytes.size()) {
        body->failure = "回复过大:解码后超过64 MiB";
        return 0;  // ends the transfer with a write error
    }
    try {
        if (body->bytes.size() + length > small_body) {
            body->bytes.reserve(fetch_limit);
        }
        body->bytes.append(data, length);
    } catch (const std::bad_alloc&) {
        body->failure = "内存不足,无法保存回复";
        return 0;
    }
    return length;
}

/// What one request came to: the request's error, or the final status with the decoded body.
struct Reply {
    bool failed = false;
    std::string error;
    long status = 0;
    std::string body;
};

Reply perform_get(const std::string& path, const HttpTimeouts& timeouts) {
    Reply reply;
    if (std::optional<std::string> bad = bad_url(path)) {
        reply.failed = true;
        reply.error = *bad;
        return reply;
    }
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle) {
        reply.failed = true;
        reply.error = "the HTTP client could not be started";
        return reply;
    }
    CURL* h = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string url = encode_url(path);
    IdleWatch idle(h, timeouts.stall_seconds);
    set_request_options(h, url, error_text, timeouts, idle);
    Body body;
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, accepted_encodings());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, check_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &body);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        reply.failed = true;
        reply.error = !body.failure.empty() ? body.failure : request_error(code, error_text, idle);
        return reply;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(body.bytes);
    return reply;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> bad_url(std::string_view url) {
    // scheme "://" authority, where the authority (up to the path, query or fragment) names a host.
    size_t colon = url.find(':');
    bool ok = colon != std::string_view::npos;
    if (ok) {
        std::string_view scheme = url.substr(0, colon);
        std::string_view rest = url.substr(colon + 1);
        ok = (platform::equal_ascii_no_case(scheme, "http") ||
              platform::equal_ascii_no_case(scheme, "https")) &&
             rest.substr(0, 2) == "//";
        if (ok) {
            std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
            size_t at = authority.rfind('@');
            std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
            ok = !host.empty() && host.front() != ':';
        }
    }
    if (ok) {
        return std::nullopt;
    }
    return "无效的URL:" + std::string(url);
}

std::string IdleWatch::reason() const {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall_).count()) +
           "秒内没有收到任何数据,已放弃";
}

int IdleWatch::on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* watch = static_cast<IdleWatch*>(self);
    const auto now = std::chrono::steady_clock::now();
    // Header bytes count too: a reply whose headers are still coming is alive. The counts only tell
    // that something arrived since the last call, so any change is taken as news.
    long headers = 0;
    if (curl_easy_getinfo(watch->handle_, CURLINFO_HEADER_SIZE, &headers) != CURLE_OK) {
        headers = watch->headers_seen_;
    }
    if (!watch->last_ || dlnow != watch->body_seen_ || headers != watch->headers_seen_) {
        watch->last_ = now;
        watch->body_seen_ = dlnow;
        watch->headers_seen_ = headers;
        return 0;
    }
    if (now - *watch->last_ >= watch->stall_) {
        watch->gave_up_ = true;
        return 1;  // ends the transfer
    }
    return 0;
}

void set_request_options(CURL* h, const std::string& encoded_url, char* error_text,
                         const HttpTimeouts& timeouts, IdleWatch& idle) {
    curl_easy_setopt(h, CURLOPT_URL, encoded_url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    // A URL from a catalogue must not reach local files or other protocols, not even through a redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#ifdef _WIN32
    // Verify against the Windows certificate store: Schannel does anyway, a libcurl with OpenSSL only when
    // asked, since it knows no other store there.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.connect_seconds);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &IdleWatch::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &idle);
}

std::string request_error(CURLcode code, const char* error_text, const IdleWatch& idle) {
    if (idle.gave_up()) {
        return idle.reason();
    }
    return error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
}

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("the HTTP client could not be initialised");
        }
    });
}

std::string encode_url(std::string_view url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // What a URL cannot carry as it stands; a "%" stays only where it starts an escape.
    constexpr std::string_view unsafe = " \"<>\\^`{|}";
    std::string encoded;
    encoded.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        const auto code = static_cast<unsigned char>(c);
        const bool escape = c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
        if (code < 0x20 || code >= 0x7F || unsafe.find(c) != std::string_view::npos ||
            (c == '%' && !escape)) {
            encoded += '%';
            encoded += hex[code >> 4];
            encoded += hex[code & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

void get_cloud_request(const std::string& path, const std::function<void(bool, const std::string&)>& target,
                       const HttpTimeouts& timeouts) {
    Reply reply;
    try {
        http_global_init();
        reply = perform_get(path, timeouts);
    } catch (const std::exception& e) {
        reply.failed = true;
        reply.error = e.what();
    }
    if (reply.failed) {
        target(false, reply.error);
        return;
    }
    try {
        if (reply.status == 200) {
            target(true, reply.body);
        } else {
            target(false, "返回值为:" + std::to_string(reply.status));
        }
    } catch (const std::exception& e) {
        target(false, e.what());
    }
}
