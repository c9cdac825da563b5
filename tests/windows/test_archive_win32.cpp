// Unpacking with 7z.dll on the Win32 file system (under Wine here): Chinese names, names that Windows would
// turn into devices or other files, and an existing file that a failed item must leave as it was. The
// archives were made by 7zz on the build side (make_unpack_archives.sh); 7z.dll lies beside this program.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AutoProcess.h"
#include "file_contents.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

/// The archives' folder: a Linux path, reached through Wine's drive Z:.
fs::path archives() {
    return platform::to_path(std::string("Z:") + SARNQUILL_UNPACK_ARCHIVES);
}

/// Every name below `folder`, relative to it, in UTF-8.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(platform::from_path(fs::relative(entry.path(), folder)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Win32Unpack : public ::testing::Test {
protected:
    // A read-only file would keep its folder from being removed.
    void TearDown() override { SetFileAttributesW((folder_ / L"data.txt").c_str(), FILE_ATTRIBUTE_NORMAL); }

    /// Copies the archive `name` into the folder and unpacks it there, as after a download.
    Result<Nothing> unpack(const std::string& name) {
        fs::copy_file(archives() / name, folder_ / "mod.7z", fs::copy_options::overwrite_existing);
        return unpack_7z(platform::from_path(folder_ / "mod.7z"), platform::from_path(folder_));
    }

    TempDir dir_{"sarnquill-解压"};
    const fs::path folder_ = dir_.path();
};

TEST_F(Win32Unpack, ChineseNamesLandAsTheyStandWithTheirTime) {
    fs::create_directories(folder_ / L"模组");
    write_file(folder_ / L"模组" / L"说明.txt", "older and longer");
    Result<Nothing> result = unpack("chinese.7z");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read_file(folder_ / L"模组" / L"说明.txt"), "你好");
    EXPECT_EQ(read_file(folder_ / L"模组" / L"子目录" / L"数据.big"), std::string(300000, 'x'));
    EXPECT_TRUE(fs::is_directory(folder_ / L"空目录"));
    EXPECT_EQ(tree(folder_),
              (std::vector<std::string>{"mod.7z", "模组", "模组\\子目录", "模组\\子目录\\数据.big",
                                        "模组\\说明.txt", "空目录"}));

    // 2001-02-03 04:05:06 UTC in 100 ns units since 1601.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(
        GetFileAttributesExW((folder_ / L"模组" / L"说明.txt").c_str(), GetFileExInfoStandard, &data));
    ULONGLONG written = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, 126256467060000000ull);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Win32Unpack, UnsafeNamesAreRefusedAndCreateNothing) {
    const std::vector<std::string> names = {"CON",    "aux.big", "com1.txt", "sub/NUL",     "dot.",
                                            "space ", "a:b",     "q?.txt",   "back\\slash", "模组."};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        Result<Nothing> result = unpack("unsafe-" + std::to_string(i) + ".7z");
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr("Windows"));
        EXPECT_THAT(result.error, HasSubstr(names[i]));
        EXPECT_EQ(tree(folder_), std::vector<std::string>{"mod.7z"});
    }
}

TEST_F(Win32Unpack, AFailedItemKeepsTheExistingFile) {
    struct Case {
        const char* archive;
        const char* reason;
        bool read_only;
    };
    for (const Case& c : {Case{"crc.7z", "CRC", false}, Case{"encrypted.7z", "加密", false},
                          Case{"link.7z", "链接", false}, Case{"plain.7z", "只读", true}}) {
        SCOPED_TRACE(c.archive);
        TearDown();
        SetUp();
        write_file(folder_ / L"data.txt", "old data");
        if (c.read_only) {
            ASSERT_TRUE(SetFileAttributesW((folder_ / L"data.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        }
        Result<Nothing> result = unpack(c.archive);
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr(c.reason));
        EXPECT_EQ(read_file(folder_ / L"data.txt"), "old data");
        EXPECT_EQ(tree(folder_), (std::vector<std::string>{"data.txt", "mod.7z"}));
    }
}

TEST_F(Win32Unpack, NoWriteGoesThroughALinkTheUserMade) {
    fs::path outside =
        folder_.parent_path() / platform::to_path("sarnquill-外面-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(outside);
    // Wine 8 answers yes and makes nothing, and supports no reparse point at all: then there is no link to
    // test against, only on Windows itself.
    CreateSymbolicLinkW((folder_ / L"userdir").c_str(), outside.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    DWORD attributes = GetFileAttributesW((folder_ / L"userdir").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveDirectoryW((folder_ / L"userdir").c_str());
        fs::remove_all(outside);
        GTEST_SKIP() << "no symbolic link can be made on this file system";
    }
    Result<Nothing> result = unpack("userdir.7z");
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("链接"));
    EXPECT_TRUE(fs::is_empty(outside));
    RemoveDirectoryW((folder_ / L"userdir").c_str());
    fs::remove_all(outside);
}

TEST_F(Win32Unpack, AMissingOrUnusableEngineSaysWhichFileAndWhereItBelongs) {
    fs::copy_file(archives() / "plain.7z", folder_ / "mod.7z");
    for (const std::string library : {"C:\\nowhere\\7z.dll", "C:\\windows\\system32\\kernel32.dll"}) {
        Result<Nothing> result =
            unpack_7z(platform::from_path(folder_ / "mod.7z"), platform::from_path(folder_), library);
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr(library));
        EXPECT_THAT(result.error, HasSubstr("sarnquill.exe"));
        EXPECT_EQ(tree(folder_), std::vector<std::string>{"mod.7z"});
    }
}

}  // namespace
