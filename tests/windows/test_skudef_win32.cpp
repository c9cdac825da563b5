// The definition-file rewrite on the Win32 file system (under Wine here): a read-only or held file stays as
// it was with an error, and a successful save keeps the file's attributes and leaves no temporary file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AutoProcess.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder with a Chinese name below the system's temporary folder.
class Win32Folder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  platform::to_path("sarnquill-模组-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / platform::to_path("示例.skudef");
    }
    void TearDown() override {
        SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    void write(const std::string& bytes) {
        std::ofstream out(file_, std::ios::binary);
        out << bytes;
    }
    std::string read() const {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<fs::path> entries() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename());
        }
        return names;
    }
    std::string path_text() const { return platform::from_path(file_); }

    fs::path folder_;
    fs::path file_;
};

const std::string kBefore = "mod-game 1.12\r\nadd-big a.big\r\n";

TEST_F(Win32Folder, SaveKeepsTheAttributes) {
    write(kBefore);
    ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    Result<Nothing> saved = save_skudef(path_text(), {"b.big", "中文.big"});
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(read(), "mod-game 1.12\r\nadd-big b.big\r\nadd-big 中文.big");
    DWORD attributes = GetFileAttributesW(file_.c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;
    EXPECT_EQ(entries(), std::vector<fs::path>{file_.filename()});

    Result<std::vector<std::string>> order = read_load_order(path_text());
    ASSERT_TRUE(order.ok) << order.error;
    EXPECT_EQ(order.value, (std::vector<std::string>{"b.big", "中文.big"}));
}

TEST_F(Win32Folder, ReadOnlyFileStaysUnchanged) {
    write(kBefore);
    ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
    Result<Nothing> saved = save_skudef(path_text(), {"b.big"});
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("WinError"), std::string::npos) << saved.error;
    EXPECT_EQ(read(), kBefore);
    EXPECT_TRUE(GetFileAttributesW(file_.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(entries(), std::vector<fs::path>{file_.filename()});
}

// Another program holds the file open and shares neither writing nor deleting.
TEST_F(Win32Folder, HeldFileStaysUnchanged) {
    write(kBefore);
    HANDLE held = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Result<Nothing> saved = save_skudef(path_text(), {"b.big"});
    CloseHandle(held);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(read(), kBefore);
    EXPECT_EQ(entries(), std::vector<fs::path>{file_.filename()});
}

TEST_F(Win32Folder, ArchivesOfAChineseFolder) {
    for (const char* name : {"甲.big", "乙.BIG", "丙.lyi", ".big"}) {
        std::ofstream(folder_ / platform::to_path(name)) << "";
    }
    std::vector<std::string> found = list_archives(platform::from_path(folder_));
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {"丙.lyi", "甲.big"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

}  // namespace
