// Unpacking real 7z archives made by 7zz: names, replacement, failures, and entries that try to leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "AutoProcess.h"
#include "file_contents.h"

namespace fs = std::filesystem;
using testing::IsEmpty;
using testing::Not;
using testsupport::read_file;
using testsupport::write_file;

namespace {

/// Runs 7zz in `folder`: `7zz a <options> <archive> <entries>`.
void make_7z(const fs::path& folder, const std::string& options, const fs::path& archive,
             const std::string& entries) {
    std::string command = "cd '" + folder.string() + "' && 7zz a -t7z -bd -y " + options + " '" +
                          archive.string() + "' " + entries + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

/// Every path below `folder`, relative to it.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths.insert(fs::relative(entry.path(), folder).string());
    }
    return paths;
}

class Unpack : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("sarnquill-archive-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "stage");
        fs::create_directories(root_ / "box" / "in");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path dest() const { return root_ / "box" / "in"; }
};

TEST_F(Unpack, PutsEveryEntryBesideTheArchiveWithItsNameUnderACLocale) {
    fs::path stage = root_ / "stage";
    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) >> 5);
    }
    write_file(stage / "模组" / "说明.txt", "你好");
    write_file(stage / "a.txt", "new");
    write_file(stage / "sub" / "deep" / "b.bin", big);
    fs::create_directories(stage / "empty");
    fs::create_symlink("a.txt", stage / "link");
    fs::path archive = dest() / "mod.7z";
    make_7z(stage, "-snl", archive, "*");
    const std::string archive_bytes = read_file(archive);
    write_file(dest() / "a.txt", "older and longer");

    // The test's own main never sets a locale, but say so: names must not depend on it.
    std::setlocale(LC_ALL, "C");
    Result<Nothing> result = unpack_7z(archive.string(), dest().string());
    ASSERT_TRUE(result.ok) << result.error;

    EXPECT_EQ(read_file(dest() / "模组" / "说明.txt"), "你好");
    EXPECT_EQ(read_file(dest() / "a.txt"), "new");
    EXPECT_EQ(read_file(dest() / "sub" / "deep" / "b.bin"), big);
    EXPECT_TRUE(fs::is_directory(dest() / "empty"));
    EXPECT_EQ(fs::read_symlink(dest() / "link"), "a.txt");
    EXPECT_EQ(read_file(archive), archive_bytes);
}

TEST_F(Unpack, BadArchivesFailWithTheReadersMessageAndStay) {
    fs::path stage = root_ / "stage";
    write_file(stage / "data.txt", std::string(100000, 'x') + "tail");
    make_7z(stage, "", root_ / "good.7z", "data.txt");
    make_7z(stage, "-pSECRET", root_ / "locked.7z", "data.txt");
    make_7z(stage, "-pSECRET -mhe=on", root_ / "hidden.7z", "data.txt");
    std::string good = read_file(root_ / "good.7z");

    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{{"not 7z", "PK\x03\x04 this is not a 7z archive"},
                                           {"empty file", ""},
                                           {"cut short", good.substr(0, good.size() / 2)},
                                           {"encrypted data", read_file(root_ / "locked.7z")},
                                           {"encrypted names", read_file(root_ / "hidden.7z")}}) {
        fs::remove_all(dest());
        fs::create_directories(dest());
        write_file(dest() / "mod.7z", c.bytes);
        Result<Nothing> result = unpack_7z((dest() / "mod.7z").string(), dest().string());
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_THAT(result.error, Not(IsEmpty())) << c.what;
        EXPECT_EQ(read_file(dest() / "mod.7z"), c.bytes) << c.what;
    }
}

TEST_F(Unpack, EntriesThatLeaveTheFolderFailAndWriteNothingOutsideIt) {
    fs::path stage = root_ / "stage";
    fs::path deep = stage / "a" / "b";
    fs::create_directories(deep);
    write_file(stage / "outside.txt", "outside");
    make_7z(deep, "-spf", root_ / "dotdot.7z", "../../outside.txt");
    make_7z(deep, "-spf", root_ / "absolute.7z", "'" + (stage / "outside.txt").string() + "'");
    fs::create_symlink(stage / "outside.txt", stage / "abslink");
    fs::create_symlink("../../outside.txt", stage / "rellink");
    make_7z(stage, "-snl", root_ / "abslink.7z", "abslink");
    make_7z(stage, "-snl", root_ / "rellink.7z", "rellink");
    // The absolute entry would overwrite this file; it must keep what it holds now.
    write_file(stage / "outside.txt", "changed after packing");

    for (const char* name : {"dotdot.7z", "absolute.7z", "abslink.7z", "rellink.7z"}) {
        fs::remove_all(root_ / "box");
        fs::create_directories(dest());
        fs::copy_file(root_ / name, dest() / name);
        Result<Nothing> result = unpack_7z((dest() / name).string(), dest().string());
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(tree(root_ / "box"), (std::set<std::string>{"in", std::string("in/") + name})) << name;
        EXPECT_EQ(read_file(stage / "outside.txt"), "changed after packing") << name;
    }
}

TEST_F(Unpack, AnEntryThatWouldReplaceTheArchiveItselfFailsAndTheArchiveStays) {
    // The archive is unpacked where it was downloaded, so an entry can bear its name, as a file or as a
    // folder on the way to a deeper entry.
    fs::path stage = root_ / "stage";
    write_file(stage / "file" / "mod.7z", "not the archive");
    write_file(stage / "folder" / "mod.7z" / "x.txt", "x");
    for (const char* kind : {"file", "folder"}) {
        fs::remove_all(root_ / "box");
        fs::create_directories(dest());
        make_7z(stage / kind, "", dest() / "mod.7z", "mod.7z");
        const std::string archive_bytes = read_file(dest() / "mod.7z");
        Result<Nothing> result = unpack_7z((dest() / "mod.7z").string(), dest().string());
        EXPECT_FALSE(result.ok) << kind;
        EXPECT_THAT(result.error, Not(IsEmpty())) << kind;
        EXPECT_EQ(read_file(dest() / "mod.7z"), archive_bytes) << kind;
    }
}

TEST_F(Unpack, AFolderReachedThroughALinkStillTakesItsEntries) {
    fs::path stage = root_ / "stage";
    write_file(stage / "a.txt", "a");
    make_7z(stage, "", dest() / "mod.7z", "a.txt");
    fs::create_directory_symlink(dest(), root_ / "alias");
    Result<Nothing> result = unpack_7z((root_ / "alias" / "mod.7z").string(), (root_ / "alias").string());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read_file(dest() / "a.txt"), "a");
}

}  // namespace
