// Definition files on the Win32 file system (under Wine here): a read-only or held file stays as it was
// with an error; a save keeps the file's attributes, reaches every name of a hard-linked file, works past
// MAX_PATH and leaves no temporary file; whichever file call fails, the file is still there, whole; devices,
// pipes and oversized files are not read.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "AutoProcess.h"
#include "file_contents.h"
#include "platform/win32_files.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// A fresh folder with a Chinese name below the system's temporary folder.
class Win32Folder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  platform::to_path("sarnquill-模组-" + std::to_string(GetCurrentProcessId()));
        remove_folder();
        fs::create_directories(folder_);
        file_ = folder_ / platform::to_path("示例.skudef");
    }
    void TearDown() override {
        SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
        remove_folder();
    }
    // With the wide calls and the long form, since a test makes paths past MAX_PATH in it, which the C
    // runtime's own removal does not reach.
    void remove_folder() const { remove_tree(platform::long_path(platform::from_path(folder_))); }
    static void remove_tree(const std::wstring& path) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                std::wstring child = path + L"\\" + name;
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(child);
                } else {
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path.c_str());
    }

    void write(const std::string& bytes) const { write_file(file_, bytes); }
    std::string read() const { return read_file(file_); }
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
    write(kBefore);
    for (const char* name : {"甲.big", "乙.BIG", "丙.lyi", ".big"}) {
        std::ofstream(folder_ / platform::to_path(name)) << "";
    }
    std::vector<std::string> found = list_archives(platform::from_path(folder_));
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {"丙.lyi", "甲.big"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_THROW(list_archives(platform::from_path(folder_ / "gone")), fs::filesystem_error);
    EXPECT_THROW(list_archives(path_text()), fs::filesystem_error);  // no folder
    EXPECT_THROW(list_archives(""), fs::filesystem_error);
}

// Makes the n-th call (from 1) of one kind of file call fail with `error`, and counts every call.
enum Call { kCreate, kType, kInfo, kWrite, kSeek, kEnd, kFlush, kClose, kMove, kDelete, kCallKinds };
const char* const kCallNames[kCallKinds] = {
    "CreateFileW",      "GetFileType",  "GetFileInformationByHandle", "WriteFile",
    "SetFilePointerEx", "SetEndOfFile", "FlushFileBuffers",           "CloseHandle",
    "MoveFileExW",      "DeleteFileW"};
struct Injection {
    int call = -1;
    int at = 0;
    DWORD error = ERROR_WRITE_FAULT;
    std::array<int, kCallKinds> counts{};
};
Injection injection;

template <int Kind, class R, class... A>
struct Hook {
    static inline R (*real)(A...) = nullptr;
    static inline R failed{};
    static R call(A... args) {
        if (++injection.counts[Kind] == injection.at && injection.call == Kind) {
            if (Kind == kClose) {
                real(args...);  // a close that reports a failure has closed all the same
            }
            SetLastError(injection.error);
            return failed;
        }
        return real(args...);
    }
};

template <int Kind, class R, class... A>
void hook(R (*&slot)(A...), std::type_identity_t<R> failed) {
    Hook<Kind, R, A...>::real = slot;
    Hook<Kind, R, A...>::failed = failed;
    slot = &Hook<Kind, R, A...>::call;
}

platform::Win32FileCalls injected_calls() {
    platform::Win32FileCalls calls;
    hook<kCreate>(calls.create_file, INVALID_HANDLE_VALUE);
    hook<kType>(calls.get_file_type, static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    hook<kInfo>(calls.get_file_information, FALSE);
    hook<kWrite>(calls.write_file, FALSE);
    hook<kSeek>(calls.set_file_pointer, FALSE);
    hook<kEnd>(calls.set_end_of_file, FALSE);
    hook<kFlush>(calls.flush_file_buffers, FALSE);
    hook<kClose>(calls.close_handle, FALSE);
    hook<kMove>(calls.move_file, FALSE);
    hook<kDelete>(calls.delete_file, FALSE);
    return calls;
}

const std::vector<std::string> kMods = {"b.big", "中文.big", "c.big"};  // longer than before: room is made
const std::string kAfter = "mod-game 1.12\r\nadd-big b.big\r\nadd-big 中文.big\r\nadd-big c.big";

class Win32Save : public Win32Folder {
protected:
    void SetUp() override {
        Win32Folder::SetUp();
        link_ = folder_ / platform::to_path("另一个名字.skudef");
    }
    // The file alone, or with a second name.
    void prepare(bool linked) {
        for (const fs::path& name : entries()) {
            fs::remove(folder_ / name);
        }
        write(kBefore);
        if (linked) {
            ASSERT_TRUE(CreateHardLinkW(link_.c_str(), file_.c_str(), nullptr));
        }
    }
    std::vector<fs::path> expected_entries(bool linked) const {
        std::vector<fs::path> names = {file_.filename()};
        if (linked) {
            names.push_back(link_.filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<fs::path> sorted_entries() const {
        std::vector<fs::path> names = entries();
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path link_;
};

TEST_F(Win32Save, BothNamesOfAHardLinkedFileShowTheNewText) {
    prepare(true);
    Result<Nothing> saved = save_skudef(path_text(), kMods);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(read(), kAfter);
    EXPECT_EQ(read_file(link_), kAfter);
    EXPECT_EQ(sorted_entries(), expected_entries(true));
}

// Each call fails in turn, once: the save reports it, and the path holds the old bytes (or, when only the
// last close failed, the new ones), on the route through a temporary file and on the one in place.
TEST_F(Win32Save, WhicheverCallFailsTheFileStaysWhole) {
    platform::Win32FileCalls calls = injected_calls();
    for (bool linked : {false, true}) {
        prepare(linked);
        injection = {};
        injection.call = kCallKinds;  // none fails; every call is counted
        ASSERT_TRUE(save_skudef(path_text(), kMods, calls).ok);
        std::array<int, kCallKinds> counts = injection.counts;
        EXPECT_GT(counts[linked ? kSeek : kMove], 0);
        for (int call = 0; call < kCallKinds; ++call) {
            for (int at = 1; at <= counts[call]; ++at) {
                SCOPED_TRACE(std::string(kCallNames[call]) + " call " + std::to_string(at) +
                             (linked ? ", hard-linked" : ""));
                prepare(linked);
                injection = {};
                injection.call = call;
                injection.at = at;
                Result<Nothing> saved = save_skudef(path_text(), kMods, calls);
                ASSERT_TRUE(fs::exists(file_));
                if (call != kClose) {
                    EXPECT_FALSE(saved.ok);
                    EXPECT_EQ(read(), kBefore);
                } else if (saved.ok) {
                    EXPECT_EQ(read(), kAfter);  // the close of a handle that was only probed
                } else {
                    EXPECT_TRUE(read() == kBefore || read() == kAfter) << read();
                }
                if (!saved.ok) {
                    EXPECT_NE(saved.error.find("WinError"), std::string::npos) << saved.error;
                }
                if (linked) {
                    EXPECT_EQ(read_file(link_), read());
                }
                EXPECT_EQ(sorted_entries(), expected_entries(linked));
            }
        }
    }
}

// A folder that takes no new file, and a file that cannot be replaced (another program has it open): the
// file is written in place, and no temporary file stays.
TEST_F(Win32Save, WritesInPlaceWhereNoRenameCanReplaceTheFile) {
    platform::Win32FileCalls calls = injected_calls();
    for (int call : {kCreate, kMove}) {
        SCOPED_TRACE(kCallNames[call]);
        prepare(false);
        injection = {};
        injection.call = call;
        injection.at = call == kCreate ? 2 : 1;  // the temporary file's creation, the rename
        injection.error = ERROR_ACCESS_DENIED;
        Result<Nothing> saved = save_skudef(path_text(), kMods, calls);
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(read(), kAfter);
        EXPECT_EQ(entries(), std::vector<fs::path>{file_.filename()});
    }
}

TEST_F(Win32Folder, PathsPastMaxPath) {
    fs::path deep = folder_;
    while (deep.wstring().size() < MAX_PATH + 40) {
        deep /= platform::to_path("很长的文件夹名字" + std::string(20, 'x'));
    }
    ASSERT_TRUE(fs::create_directories(platform::long_path(platform::from_path(deep))));
    fs::path file = deep / platform::to_path("模组.skudef");
    std::string text = platform::from_path(file);
    ASSERT_GT(file.wstring().size(), static_cast<size_t>(MAX_PATH));
    {
        std::ofstream out(fs::path(platform::long_path(text)), std::ios::binary);
        out << kBefore;
    }
    std::ofstream(fs::path(platform::long_path(platform::from_path(deep / "a.big")))) << "";

    Result<std::vector<std::string>> order = read_load_order(text);
    ASSERT_TRUE(order.ok) << order.error;
    EXPECT_EQ(order.value, std::vector<std::string>{"a.big"});
    EXPECT_EQ(list_archives(platform::from_path(deep)), std::vector<std::string>{"a.big"});
    Result<Nothing> saved = save_skudef(text, {"b.big"});
    ASSERT_TRUE(saved.ok) << saved.error;
    order = read_load_order(text);
    ASSERT_TRUE(order.ok) << order.error;
    EXPECT_EQ(order.value, std::vector<std::string>{"b.big"});
}

TEST(Win32Paths, LongForm) {
    EXPECT_EQ(platform::long_path("C:/a/./b/../c.skudef"), L"\\\\?\\C:\\a\\c.skudef");
    EXPECT_EQ(platform::long_path("C:\\模组\\a.skudef"), L"\\\\?\\C:\\模组\\a.skudef");
    EXPECT_EQ(platform::long_path("\\\\server\\share\\m\\a.skudef"),
              L"\\\\?\\UNC\\server\\share\\m\\a.skudef");
    EXPECT_EQ(platform::long_path("\\\\?\\C:\\x\\..\\y"), L"\\\\?\\C:\\x\\..\\y");
    EXPECT_EQ(platform::long_path("\\\\.\\NUL"), L"\\\\.\\NUL");
}

// A pipe, a device and a file over the limit are not read, and a pipe with nobody writing does not block.
TEST_F(Win32Folder, OnlyRegularFilesOfBoundedSizeAreRead) {
    std::string pipe_name = "\\\\.\\pipe\\sarnquill-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(platform::long_path(pipe_name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                   1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    write("head\r\n");
    {
        HANDLE big = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(big, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size{};
        size.QuadPart = static_cast<LONGLONG>(kMaxDefinitionFileSize) + 1;
        ASSERT_TRUE(SetFilePointerEx(big, size, nullptr, FILE_BEGIN) && SetEndOfFile(big));
        CloseHandle(big);
    }
    // The pipe's one instance takes one client: the read connects to it, a later open finds it busy.
    for (const std::string& path : {pipe_name, std::string("\\\\.\\NUL"), path_text()}) {
        Result<std::vector<std::string>> read = read_load_order(path);
        EXPECT_FALSE(read.ok) << path;
        EXPECT_NE(read.error.find(path + (path == path_text() ? ":文件大于64 MiB" : ":不是普通文件")),
                  std::string::npos)
            << read.error;
        EXPECT_FALSE(save_skudef(path, {"a.big"}).ok) << path;
    }
    CloseHandle(pipe);
}

}  // namespace
