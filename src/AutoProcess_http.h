// What the fetch and the download share on their libcurl handles. Internal to the core.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "AutoProcess.h"

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

/// `text` without the blanks before it and the blanks and line end after it: a header's name or value.
std::string_view trim_blanks(std::string_view text);

/// Why `url` may not be requested (not an absolute http or https URL with a host), or nothing.
std::optional<std::string> bad_url(std::string_view url);

/// Gives up on `handle`'s transfer once a whole stall period passes in which no byte arrived. libcurl's
/// own low-speed limit counts bytes per second, and so cuts a slow transfer that is still alive.
class IdleWatch {
public:
    IdleWatch(CURL* handle, long stall_seconds)
        : handle_(handle), stall_(std::chrono::seconds(stall_seconds)) {}

    /// Whether the watch ended the transfer, and the reason it gives.
    bool gave_up() const { return gave_up_; }
    std::string reason() const;

    /// libcurl's progress callback; `self` is the watch.
    static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                           curl_off_t ulnow);

private:
    CURL* handle_;
    std::chrono::steady_clock::duration stall_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    curl_off_t body_seen_ = -1;
    long headers_seen_ = -1;
    bool gave_up_ = false;
};

/// Sets what every request of this program asks for: the URL (checked by bad_url, then encoded), the error
/// buffer, http and https only (redirects too), at most 30 redirects, no signals, the connect time-out and
/// `idle`, made for `handle`, as the stall time-out.
void set_request_options(CURL* handle, const std::string& encoded_url, char* error_text,
                         const HttpTimeouts& timeouts, IdleWatch& idle);

/// The text for a failed perform: a failure of ours when there is one, else libcurl's own.
std::string request_error(CURLcode code, const char* error_text, const IdleWatch& idle);
