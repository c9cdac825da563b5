// Definition files: the strict UTF-8 check, the line splitter, the load order read from a file, the folder's
// archive list and the rewrite, with its failures leaving the old bytes whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "AutoProcess.h"
#include "file_contents.h"
#include "temp_dir.h"
#include "unprivileged.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::entry_names;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Runs `body` in a child process (optionally as the unprivileged user "nobody" when the test runs as root)
// and returns its exit status.
int in_child(const std::function<int()>& body, bool drop_root = false) {
    pid_t pid = fork();
    if (pid == 0) {
        if (drop_root && !testsupport::give_up_root()) {
            _exit(99);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Utf8, StrictCheck) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"add-big data\\a.big", true},
        {"\xEF\xBB\xBF"
         "first",
         true},                              // byte-order mark
        {"\xE7\xBA\xA2\xE8\xAD\xA6", true},  // 红警
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
        {"\xED\x9F\xBF\xEE\x80\x80", true},  // U+D7FF and U+E000 around the surrogates
        {std::string("a\0b", 3), true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong two-byte form
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
        {"\xED\xA0\x80", false},      // U+D800, a surrogate
        {"\xED\xBF\xBF", false},      // U+DFFF
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},      // continuation without a lead
        {"\xE7\xBA", false},  // cut short at the end
        {"\xE7\xBA"
         "a",
         false},                          // cut short by a plain character
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Lines, EachLineEndKindEndsOneLine) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, bool>> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {{"a", false}}},
        {"a\r\nb\rc\nd", {{"a", true}, {"b", true}, {"c", true}, {"d", false}}},
        {"a\r\n", {{"a", true}}},
        {"a\n\n", {{"a", true}, {"", true}}},
        {"\r\r\n\n", {{"", true}, {"", true}, {"", true}}},
        {"a\n\rb", {{"a", true}, {"", true}, {"b", false}}},  // LF then CR is two ends, not one
        {"x\r", {{"x", true}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, bool>> got;
        for (const TextLine& line : split_lines(c.text)) {
            got.emplace_back(std::string(line.text), line.ended);
        }
        EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.text);
    }
}

TEST(LoadOrder, ArchiveLinesGiveTheirEntries) {
    struct Case {
        std::string contents;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"mod-game 1.12\r\nadd-big data\\a.big\r\nadd-big b.big", {"data\\a.big", "b.big"}},
        {"  add-big x.big\nADD-BIG y.big\nadd-bigs d.big", {"d.big"}},
        {"add-big two  blanks .big\n", {"two  blanks .big"}},
        {"add-big \r\nadd-big  lead", {"", " lead"}},
        {"\xEF\xBB\xBF"
         "add-big bom.big\nadd-big real.big",
         {"real.big"}},
        {"a\rb\radd-big cr.big\r", {"cr.big"}},
        {"add-big \xE4\xB8\xAD\xE6\x96\x87.big", {"\xE4\xB8\xAD\xE6\x96\x87.big"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Result<std::vector<std::string>> got = parse_load_order(c.contents);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.value, c.entries) << ::testing::PrintToString(c.contents);
    }
}

TEST(LoadOrder, UnreadableTextFails) {
    for (const std::string contents :
         {"first\nadd-big\nadd-big a.big", "first\nadd-big\tx", "first\n\xC0\x80"}) {
        Result<std::vector<std::string>> got = parse_load_order(contents);
        EXPECT_FALSE(got.ok) << ::testing::PrintToString(contents);
        EXPECT_FALSE(got.error.empty());
    }
    TempDir dir("sarnquill-skudef");
    Result<std::vector<std::string>> missing = read_load_order((dir.path() / "none.skudef").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_THAT(missing.error, HasSubstr("none.skudef"));
}

TEST(LoadOrder, ReadsAFileWithAChineseName) {
    TempDir dir("sarnquill-skudef");
    fs::path folder = dir.path() / "\xE6\xA8\xA1\xE7\xBB\x84";  // 模组
    fs::create_directories(folder);
    fs::path file = folder / "\xE7\xA4\xBA\xE4\xBE\x8B.skudef";
    write_file(file, "mod-game 1.12\r\nadd-big a.big\r\nadd-big b.big\r\n");
    Result<std::vector<std::string>> got = read_load_order(file.string());
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_THAT(got.value, ElementsAre("a.big", "b.big"));
}

// Only a regular file of at most 64 MiB is read; anything else fails at once, the read and the save alike,
// and is left as it was.
TEST(LoadOrder, OnlyRegularFilesOfBoundedSizeAreRead) {
    TempDir dir("sarnquill-skudef");
    fs::path fifo = dir.path() / "fifo.skudef";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::path zero = dir.path() / "zero.skudef";
    fs::create_symlink("/dev/zero", zero);
    fs::path socket_file = dir.path() / "socket.skudef";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_file.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::path folder = dir.path() / "folder.skudef";
    fs::create_directory(folder);
    fs::path big = dir.path() / "big.skudef";
    write_file(big, "head\r\n");
    fs::resize_file(big, kMaxDefinitionFileSize + 1);  // sparse: no disk is filled

    for (const fs::path& path : {fifo, zero, socket_file, folder, big}) {
        Result<std::vector<std::string>> read = read_load_order(path.string());
        EXPECT_FALSE(read.ok) << path;
        EXPECT_THAT(read.error, HasSubstr(path.filename().string()));
        EXPECT_FALSE(save_skudef(path.string(), {"a.big"}).ok) << path;
    }
    EXPECT_THAT(read_load_order(fifo.string()).error, HasSubstr("不是普通文件"));
    EXPECT_THAT(read_load_order(zero.string()).error, HasSubstr("不是普通文件"));
    EXPECT_THAT(read_load_order(big.string()).error, HasSubstr("64 MiB"));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(zero));
    EXPECT_EQ(fs::file_size(big), kMaxDefinitionFileSize + 1);
    close(listener);

    // The largest file that may be read still is.
    fs::resize_file(big, kMaxDefinitionFileSize);
    Result<std::vector<std::string>> largest = read_load_order(big.string());
    EXPECT_TRUE(largest.ok) << largest.error;
}

TEST(Archives, ExactExtensionsInListingOrder) {
    TempDir dir("sarnquill-skudef");
    for (const char* name : {"a.big", "b.BIG", "c.lyi", ".big", "d.big.bak", "e.tar.big", "..big", "f.LYI",
                             "\xE4\xB8\xAD.big", "x.skudef"}) {
        write_file(dir.path() / name, "");
    }
    fs::create_directory(dir.path() / "maps.big");
    std::vector<std::string> expected;
    for (const std::string& name : entry_names(dir.path())) {
        if (name == "a.big" || name == "c.lyi" || name == "e.tar.big" || name == "maps.big" ||
            name == "\xE4\xB8\xAD.big") {
            expected.push_back(name);
        }
    }
    EXPECT_THAT(list_archives(dir.path().string()), ElementsAreArray(expected));
    EXPECT_THAT(list_archives((dir.path() / "maps.big").string()), IsEmpty());
    EXPECT_THROW(list_archives((dir.path() / "gone").string()), fs::filesystem_error);
}

TEST(Rewrite, KeptLinesStayAndTheArchiveBlockFollowsTheFirst) {
    struct Case {
        const char* what;
        std::string before;
        std::vector<std::string> mods;
        std::string after;
    };
    const Case cases[] = {
        {"typical file",
         "mod-game 1.12\r\nadd-big old.big\r\n",
         {"a.big", "b.big"},
         "mod-game 1.12\r\nadd-big a.big\r\nadd-big b.big"},
        {"empty list", "mod-game 1.12\r\nadd-big old.big\r\n", {}, "mod-game 1.12"},
        {"first line without an end gains one", "mod-game 1.12", {"c.big"}, "mod-game 1.12\r\nadd-big c.big"},
        {"kept lines between and after follow the block",
         "head\nadd-big 1\nmiddle\nadd-big 2\ntail\n",
         {"n.big"},
         "head\r\nadd-big n.big\r\nmiddle\r\ntail"},
        {"indented and capitals are kept, add-bigs is dropped",
         "head\n  add-big x.big\nADD-BIG y.big\nadd-bigs z.big\n",
         {"a.big"},
         "head\r\nadd-big a.big\r\n  add-big x.big\r\nADD-BIG y.big"},
        {"byte-order mark stays first",
         "\xEF\xBB\xBF"
         "add-big bom.big\nadd-big a.big\n",
         {"b.big"},
         "\xEF\xBB\xBF"
         "add-big bom.big\r\nadd-big b.big"},
        {"line feeds only", "a\nb\nc\n", {}, "a\r\nb\r\nc"},
        {"lone carriage returns", "a\rb\radd-big x\r", {"y"}, "a\r\nadd-big y\r\nb"},
        {"a trailing empty line disappears",
         "head\r\nadd-big a.big\r\nkept\r\n\r\n",
         {"a.big"},
         "head\r\nadd-big a.big\r\nkept\r\n"},
        {"an empty first kept line alone becomes an empty file", "\nadd-big a.big\n", {}, ""},
        {"blanks, duplicates and an empty entry are written unchanged",
         "head\n",
         {"with  blanks .big", "d.big", "d.big", "", " "},
         "head\r\nadd-big with  blanks .big\r\nadd-big d.big\r\nadd-big d.big\r\nadd-big \r\nadd-big  "},
        {"Chinese entries",
         "head",
         {"\xE4\xB8\xAD\xE6\x96\x87.big"},
         "head\r\nadd-big \xE4\xB8\xAD\xE6\x96\x87.big"},
    };
    TempDir dir("sarnquill-skudef");
    fs::path file = dir.path() / "\xE6\xB5\x8B\xE8\xAF\x95.skudef";  // 测试.skudef
    for (const Case& c : cases) {
        write_file(file, c.before);
        Result<Nothing> saved = save_skudef(file.string(), c.mods);
        ASSERT_TRUE(saved.ok) << c.what << ": " << saved.error;
        EXPECT_EQ(read_file(file), c.after) << c.what;
        EXPECT_THAT(entry_names(dir.path()), ElementsAre(file.filename().string())) << c.what;
    }
}

TEST(Rewrite, ReadingBackGivesTheListWritten) {
    std::vector<std::string> mods = {"data\\a.big", "", "  x  ", "add-big", "\xE4\xB8\xAD.big", "a.big"};
    Result<std::string> text = rewrite_skudef("head\r\nadd-big old\r\ntail", mods);
    ASSERT_TRUE(text.ok);
    Result<std::vector<std::string>> back = parse_load_order(text.value);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.value, mods);
}

TEST(Rewrite, AnEmptiedFileFailsNextTime) {
    TempDir dir("sarnquill-skudef");
    fs::path file = dir.path() / "m.skudef";
    write_file(file, "\r\nadd-big a.big");
    ASSERT_TRUE(save_skudef(file.string(), {}).ok);
    EXPECT_EQ(read_file(file), "");
    EXPECT_FALSE(save_skudef(file.string(), {"a.big"}).ok);
}

TEST(Rewrite, KeepsPermissionsAndLinks) {
    TempDir dir("sarnquill-skudef");
    fs::path file = dir.path() / "m.skudef";
    write_file(file, "head\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::path link = dir.path() / "link.skudef";
    fs::create_symlink(file.filename(), link);

    ASSERT_TRUE(save_skudef(link.string(), {"a.big"}).ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(file), "head\r\nadd-big a.big");
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Saves that the file's own rights allow, also where a rename cannot do it, and entries that the text
// must carry or refuse. A case marked `as_user` runs in a child as "nobody" when the test runs as root.
TEST(Rewrite, SavesWhereverTheFileMayBeWritten) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& folder)> make;  // makes the file, gives the path to save
        std::vector<std::string> mods;
        bool ok;
        std::string after;
        bool as_user = false;
        std::function<void(const fs::path& folder, const fs::path& file)> check = nullptr;
    };
    const std::string before = "head\r\nadd-big old.big\r\n";
    const std::string saved = "head\r\nadd-big a.big";
    auto plain = [&](const fs::path& folder) {
        write_file(folder / "m.skudef", before);
        return folder / "m.skudef";
    };
    const Case cases[] = {
        {"a hard-linked file: both names show the new text",
         [&](const fs::path& folder) {
             fs::path file = plain(folder);
             fs::create_hard_link(file, folder / "other.skudef");
             return file;
         },
         {"a.big"},
         true,
         saved,
         false,
         [&](const fs::path& folder, const fs::path& file) {
             EXPECT_EQ(read_file(folder / "other.skudef"), saved);
             EXPECT_EQ(fs::hard_link_count(file), 2u);
         }},
        {"a name of 250 bytes",
         [&](const fs::path& folder) {
             std::string name;
             for (int i = 0; i < 81; ++i) {
                 name += "\xE6\xA8\xA1";  // 模
             }
             name += ".skudef";
             EXPECT_EQ(name.size(), 250u);
             write_file(folder / name, before);
             return folder / name;
         },
         {"a.big"},
         true,
         saved},
        {"a writable file in a folder the user may not write",
         [&](const fs::path& folder) {
             fs::path file = plain(folder);
             fs::permissions(file, fs::perms::all);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
             if (geteuid() != 0) {
                 fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
             }
             return file;
         },
         {"a.big"},
         true,
         saved,
         true},
        {"a file of another owner keeps its owner",
         [&](const fs::path& folder) {
             fs::path file = plain(folder);
             fs::permissions(file, fs::perms::all);
             fs::permissions(folder, fs::perms::all);
             return file;
         },
         {"a.big"},
         true,
         saved,
         true,
         [&](const fs::path&, const fs::path& file) {
             struct stat st {};
             ASSERT_EQ(stat(file.c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, geteuid());  // the test's user, not the child's
             EXPECT_EQ(fs::status(file).permissions(), fs::perms::all);
         }},
        {"a line feed inside an entry is written as CR LF",
         plain,
         {"a\nb.big", "c\r\nd.big", "e\rf.big\n"},
         true,
         "head\r\nadd-big a\r\nb.big\r\nadd-big c\r\r\nd.big\r\nadd-big e\rf.big\r\n"},
        {"an unpaired surrogate, as the window hands it over, fails",
         plain,
         {"a.big", "\xED\xA0\x80.big"},
         false,
         before},
    };
    for (const Case& c : cases) {
        TempDir dir("sarnquill-skudef");
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
        fs::path folder = dir.path() / "mod";
        fs::create_directory(folder);
        fs::path file = c.make(folder);
        std::string error;
        int status = in_child(
            [&] {
                Result<Nothing> result = save_skudef(file.string(), c.mods);
                if (!result.ok) {
                    std::fprintf(stderr, "%s\n", result.error.c_str());
                }
                return result.ok ? 0 : 1;
            },
            c.as_user);
        if (status == 99) {
            GTEST_SKIP() << "cannot run as nobody";
        }
        EXPECT_EQ(status, c.ok ? 0 : 1) << c.what;
        EXPECT_EQ(read_file(file), c.after) << c.what;
        std::vector<std::string> names = entry_names(folder);
        EXPECT_EQ(
            std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find("sarnquill") != std::string::npos; }),
            0)
            << c.what;
        if (c.check) {
            c.check(folder, file);
        }
    }
}

// Every failure returns the error and leaves the old bytes, with no temporary file beside them.
class RewriteFailure : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / "\xE6\xA8\xA1\xE7\xBB\x84";  // 模组
        fs::create_directories(folder_);
        file_ = folder_ / "m.skudef";
    }
    void expect_untouched(const std::string& bytes) {
        EXPECT_EQ(read_file(file_), bytes);
        EXPECT_THAT(entry_names(folder_), ElementsAre("m.skudef"));
    }
    TempDir dir_{"sarnquill-skudef"};
    fs::path folder_;
    fs::path file_;
};

TEST_F(RewriteFailure, ContentsThatCannotBeRewritten) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> mods;
    };
    const Case cases[] = {
        {"empty file", "", {"a.big"}},
        {"archive lines only", "add-big a.big\r\nadd-big b.big\r\n", {"c.big"}},
        {"invalid UTF-8", "head\r\n\xE7\xBA\r\nadd-big a.big", {"c.big"}},
        {"a surrogate", "head \xED\xA0\x80\r\n", {}},
        {"an entry UTF-8 cannot encode", "head\r\nadd-big a.big", {"ok.big", "\xED\xB0\x80.big"}},
    };
    for (const Case& c : cases) {
        write_file(file_, c.bytes);
        Result<Nothing> saved = save_skudef(file_.string(), c.mods);
        EXPECT_FALSE(saved.ok) << c.what;
        EXPECT_FALSE(saved.error.empty()) << c.what;
        expect_untouched(c.bytes);
    }
}

TEST_F(RewriteFailure, MissingFileOrAFolder) {
    Result<Nothing> saved = save_skudef(file_.string(), {"a.big"});
    EXPECT_FALSE(saved.ok);
    EXPECT_THAT(saved.error, HasSubstr("m.skudef"));
    EXPECT_FALSE(fs::exists(file_));

    fs::create_directory(file_);
    EXPECT_FALSE(save_skudef(file_.string(), {"a.big"}).ok);
    EXPECT_TRUE(fs::is_directory(file_));
}

// The permission bits decide, so this holds for root as well.
TEST_F(RewriteFailure, ReadOnlyFile) {
    const std::string bytes = "head\r\nadd-big a.big\r\n";
    write_file(file_, bytes);
    fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Result<Nothing> saved = save_skudef(file_.string(), {"b.big"});
    EXPECT_FALSE(saved.ok);
    EXPECT_THAT(saved.error, HasSubstr("m.skudef"));
    expect_untouched(bytes);
    EXPECT_EQ(fs::status(file_).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A disk that fills up while the new text is written: the file-size limit makes the write fail, through
// a temporary file and in place (a hard-linked file) alike.
TEST_F(RewriteFailure, WriteFailsPartWay) {
    const std::string bytes = "head\r\nadd-big a.big\r\n";
    std::vector<std::string> many(2000, std::string(40, 'x') + ".big");
    for (bool linked : {false, true}) {
        write_file(file_, bytes);
        fs::path other = dir_.path() / "other.skudef";
        if (linked) {
            fs::create_hard_link(file_, other);
        }
        int status = in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            Result<Nothing> saved = save_skudef(file_.string(), many);
            return saved.ok ? 0 : (saved.error.find("失败") != std::string::npos ? 1 : 2);
        });
        EXPECT_EQ(status, 1) << linked;
        expect_untouched(bytes);
        if (linked) {
            EXPECT_EQ(read_file(other), bytes);
            fs::remove(other);
        }
    }
}
