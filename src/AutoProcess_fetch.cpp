// The one-shot URL fetch.
#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "AutoProcess.h"
#include "AutoProcess_http.h"

namespace {

size_t append_body(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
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
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle) {
        reply.failed = true;
        reply.error = "the HTTP client could not be started";
        return reply;
    }
    CURL* h = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string url = encode_url(path);
    set_request_options(h, url, error_text, timeouts);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        reply.failed = true;
        reply.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return reply;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace

void set_request_options(CURL* h, const std::string& encoded_url, char* error_text,
                         const HttpTimeouts& timeouts) {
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
    // A host that sends nothing for this long has given up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts.stall_seconds);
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
    std::string encoded;
    encoded.reserve(url.size());
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == ' ') {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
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
