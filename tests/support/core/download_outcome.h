// What one streamed download reported, recorded for a test. Qt-free: the Windows suite uses it too.
#pragma once

#include <string>
#include <vector>

#include "AutoProcess.h"

namespace testsupport {

/// Everything one download reported, in order, so that the place of the final event can be checked.
struct DownloadOutcome {
    std::vector<int> progress;
    std::vector<std::string> finals;  // "finished:<path>" or "failed:<reason>"
    bool progress_after_final = false;

    std::string reason() const {
        return finals.size() == 1 && finals[0].rfind("failed:", 0) == 0 ? finals[0].substr(7) : "";
    }
    bool finished(const std::string& path) const {
        return finals == std::vector<std::string>{"finished:" + path};
    }
};

/// Downloads `url` to `path` on this thread and records what the download reported.
inline DownloadOutcome record_download(const std::string& url, const std::string& path,
                                       const HttpTimeouts& timeouts) {
    DownloadOutcome out;
    DownloadEvents events;
    events.progress = [&](int p) {
        out.progress.push_back(p);
        out.progress_after_final = out.progress_after_final || !out.finals.empty();
    };
    events.finished = [&](const std::string& p) { out.finals.push_back("finished:" + p); };
    events.failed = [&](const std::string& r) { out.finals.push_back("failed:" + r); };
    stream_download(url, path, events, timeouts);
    return out;
}

}  // namespace testsupport
