// The definition-file text rules under libFuzzer. The input is a file's text up to the first NUL byte, then
// the load order's entries, separated by NUL bytes. Whatever the bytes: no crash, the kept lines keep their
// order, and the load order read back is the one written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "AutoProcess.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool is_archive_line(std::string_view line) {
    return line.substr(0, 7) == "add-big";
}

std::vector<std::string_view> kept_texts(std::string_view text) {
    std::vector<std::string_view> kept;
    for (const TextLine& line : split_lines(text)) {
        if (!is_archive_line(line.text)) {
            kept.push_back(line.text);
        }
    }
    return kept;
}

void check_lines(std::string_view text) {
    std::vector<TextLine> lines = split_lines(text);
    std::string joined;
    size_t ends = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        check(line.text.find_first_of("\r\n") == std::string_view::npos);
        check(line.text.data() >= text.data() &&
              line.text.data() + line.text.size() <= text.data() + text.size());
        check(line.ended || i + 1 == lines.size());
        check(line.ended || !line.text.empty());
        ends += line.ended;
        joined.append(line.text);
    }
    size_t expected_ends = 0;
    std::string stripped;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            ++expected_ends;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            stripped.push_back(text[i]);
        }
    }
    check(ends == expected_ends);
    check(joined == stripped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)is_valid_utf8(input);
    check_lines(input);

    size_t cut = input.find('\0');
    std::string_view contents = input.substr(0, cut);
    std::vector<std::string> mods;
    bool plain_entries = true;  // no line break inside any entry
    while (cut != std::string_view::npos) {
        size_t next = input.find('\0', cut + 1);
        mods.emplace_back(input.substr(cut + 1, next == std::string_view::npos ? next : next - cut - 1));
        plain_entries = plain_entries && mods.back().find_first_of("\r\n") == std::string::npos;
        cut = next;
    }

    Result<std::vector<std::string>> read = parse_load_order(contents);
    check(read.ok || !read.error.empty());

    Result<std::string> rewritten = rewrite_skudef(contents, mods);
    bool all_valid = is_valid_utf8(contents);
    for (const std::string& entry : mods) {
        all_valid = all_valid && is_valid_utf8(entry);
    }
    std::vector<std::string_view> kept = kept_texts(contents);
    check(rewritten.ok == (all_valid && !kept.empty()));
    if (!rewritten.ok) {
        check(!rewritten.error.empty());
        return 0;
    }
    const std::string& out = rewritten.value;
    check(is_valid_utf8(out));
    // Every line feed is written as CR LF, one inside an entry too; a lone CR can come only from an entry.
    for (size_t i = 0; i < out.size(); ++i) {
        check(out[i] != '\n' || (i > 0 && out[i - 1] == '\r'));
        check(!plain_entries || out[i] != '\r' || (i + 1 < out.size() && out[i + 1] == '\n'));
    }
    if (!plain_entries) {
        return 0;
    }

    // The text ends in a line end only where the last kept line is an empty one.
    check(out.size() < 2 || out.substr(out.size() - 2) != "\r\n" || kept.back().empty());

    // The kept lines keep their order; an empty last line is the one that may go.
    bool last_is_kept = kept.size() > 1 || mods.empty();
    std::vector<std::string_view> expected = kept;
    if (last_is_kept && expected.back().empty()) {
        expected.pop_back();
    }
    check(kept_texts(out) == expected);
    check(out.substr(0, kept.front().size()) == kept.front());

    // The load order read back is exactly the list written.
    Result<std::vector<std::string>> back = parse_load_order(out);
    check(back.ok && back.value == mods);

    // A second rewrite with the same list changes nothing, unless the first dropped a trailing empty line.
    if (!out.empty() && expected.size() == kept.size()) {
        Result<std::string> again = rewrite_skudef(out, mods);
        check(again.ok && again.value == out);
    }
    return 0;
}
