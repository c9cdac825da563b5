// What the fetch and the download share on their libcurl handles. Internal to the core.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "AutoProcess.h"

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

/// Why `url` may not be requested (not an absolute http or https URL with a host), or nothing.
std::optional<std::string> bad_url(std::string_view url);

/// Sets what every request of this program asks for: the URL (checked by bad_url, then encoded), the error
/// buffer, http and https only (redirects too), at most 30 redirects, no signals, and the connect and stall
/// time-outs.
void set_request_options(CURL* handle, const std::string& encoded_url, char* error_text,
                         const HttpTimeouts& timeouts);
