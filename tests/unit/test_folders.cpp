// Folder discovery: names, the environment, the registry lookups and the mod scan. Built for Linux and,
// cross-compiled, for Windows under Wine; the expected paths use the platform's separator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <cstdlib>

#include "AutoProcess.h"
#include "environment.h"
#include "fake_registry.h"
#include "file_contents.h"
#include "temp_dir.h"

#ifndef _WIN32
#include "unprivileged.h"  // POSIX only
#endif

namespace fs = std::filesystem;
using platform::RegistryValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::ClearedEnv;
using testsupport::entry_names;
using testsupport::FakeRegistry;
using testsupport::set_env;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

#ifdef _WIN32
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

const std::string kNoMods = "mod文件夹下无mod";
const std::string kNotInstalled = "未找到RA3根目录,你确定安装了吗?或尝试修复注册表";
const std::string kKeySuffix = "\\Electronic Arts\\Electronic Arts\\Red Alert 3";

// ---- helpers --------------------------------------------------------------------------------------------

// Creates the files and folders named by UTF-8 paths relative to `root`; a name ending in "/" is a folder.
void make_entries(const TempDir& root, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        if (!entry.empty() && entry.back() == '/') {
            fs::create_directories(root.path() / platform::to_path(entry.substr(0, entry.size() - 1)));
        } else {
            fs::path file = root.path() / platform::to_path(entry);
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "add-big x.big\n";
        }
    }
}

std::string failure_of(const Result<std::vector<std::string>>& result) {
    return result.ok ? "<ok>" : result.error;
}

// ---- names ---------------------------------------------------------------------------------------------

TEST(WindowsSafeName, RefusesDevicesTrailingDotsAndReservedCharacters) {
    const std::pair<std::string_view, bool> cases[] = {
        {"mod.big", true},
        {"模组 数据.7z", true},
        {".hidden", true},
        {"CONFIG.txt", true},
        {"COM10", true},
        {"LPT", true},
        {"nullable", true},
        {"a..b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"CON", false},
        {"con", false},
        {"aux.big", false},
        {"NUL.7z", false},
        {"nul .txt", false},
        {"com1.txt", false},
        {"COM0", false},
        {"LPT9.tar.gz", false},
        {"PRN", false},
        {"COM\u00b9", false},
        {"m.7z.", false},
        {"m.7z ", false},
        {"a:b", false},
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a\tb", false},
        {std::string_view("a\0b", 3), false},
        {"a\x1f"
         "b",
         false},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(platform::is_windows_safe_name(name), safe) << name;
    }
}

TEST(NameExtension, StartsAtTheLastDotAfterSomethingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"mod.skudef", ".skudef"},
        {"a.b.SKUDEF", ".SKUDEF"},
        {".a.skudef", ".skudef"},
        {"a..skudef", ".skudef"},
        {".skudef", ""},
        {"..skudef", ""},
        {"...", ""},
        {"skudef", ""},
        {"a.", "."},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(name_extension(name), extension) << name;
    }
}

// ---- environment -----------------------------------------------------------------------------------------

TEST(GetEnv, IgnoresTheCaseOfTheName) {
    ClearedEnv guard({"SarnquillTestVar", "SARNQUILL_TEST_EMPTY"});
    set_env("SarnquillTestVar", "值 one");
    EXPECT_EQ(platform::get_env("SarnquillTestVar"), "值 one");
    EXPECT_EQ(platform::get_env("SARNQUILLTESTVAR"), "值 one");
    EXPECT_EQ(platform::get_env("sarnquilltestvar"), "值 one");
    EXPECT_EQ(platform::get_env("SarnquillTestVa"), std::nullopt);
    EXPECT_EQ(platform::get_env("SARNQUILL_TEST_EMPTY"), std::nullopt);
    set_env("SARNQUILL_TEST_EMPTY", "");  // set, but to nothing
    EXPECT_EQ(platform::get_env("sarnquill_test_empty"), "");
}

#ifndef _WIN32
// Without HOME the stand-in shell lookup is empty, so the Documents folder comes from the environment.
TEST(GetModPath, FallsBackToTheEnvironment) {
    struct Case {
        const char* root_name;
        const char* root;
        const char* home_name;
        const char* home;
        const char* documents;
    };
    const Case cases[] = {
        {"SYSTEMROOT", "C:\\Windows", "HOMEPATH", "Users", "C:/Users/Documents"},
        {"SYSTEMROOT", "\\\\srv\\share\\Windows", "HOMEPATH", "me", "\\\\srv\\share/me/Documents"},
        {"SYSTEMROOT", "C:\\Windows", "HOMEPATH", "/home/张三", "/home/张三/Documents"},
        {"SystemRoot", "C:\\Windows", "HomePath", "Users", "C:/Users/Documents"},
    };
    for (const Case& c : cases) {
        ClearedEnv guard({"HOME", "SYSTEMROOT", "HOMEPATH", "SystemRoot", "HomePath"});
        set_env(c.root_name, c.root);
        set_env(c.home_name, c.home);
        auto [documents, mods] = get_mod_path();
        EXPECT_EQ(documents, c.documents) << c.root << " " << c.home;
        EXPECT_EQ(mods, std::string(c.documents) + "/Red Alert 3/Mods");
    }
}

TEST(GetModPath, RaisesWhenTheFallbackLacksAVariable) {
    for (const char* present : {"SYSTEMROOT", "HOMEPATH"}) {
        ClearedEnv guard({"HOME", "SYSTEMROOT", "HOMEPATH"});
        set_env(present, "C:\\Windows");
        EXPECT_THROW(get_mod_path(), std::runtime_error) << "only " << present;
    }
}

TEST(GetModPath, UsesTheShellFolderWhenThereIsOne) {
    ClearedEnv guard({"HOME", "SYSTEMROOT", "HOMEPATH"});
    set_env("HOME", "/home/张三");
    EXPECT_EQ(get_mod_path(), std::make_pair(std::string("/home/张三/Documents"),
                                             std::string("/home/张三/Documents/Red Alert 3/Mods")));
}

TEST(GetRa3Path, FindsNothingInTheStandInRegistry) {
    Result<std::string> result = get_ra3_path();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, kNotInstalled);
}
#endif

// ---- registry lookups ------------------------------------------------------------------------------------

RegistryValue text_value(const std::string& data) {
    return {RegistryValue::Status::ok, data, {}};
}

TEST(GetRa3Path, LooksBelowWow6432NodeThenBelowSoftware) {
    const std::string wow = "SOFTWARE\\WOW6432Node" + kKeySuffix;
    const std::string soft = "SOFTWARE\\\\Electronic Arts\\Electronic Arts\\Red Alert 3";
    const RegistryValue denied{RegistryValue::Status::error, {}, "[WinError 5] Access is denied"};
    struct Case {
        const char* name;
        std::optional<std::string> base;
        std::map<std::string, std::map<std::string, RegistryValue>> keys;
        Result<std::string> expected;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"found in the first",
         std::nullopt,
         {{wow, {{"Install Dir", text_value("C:\\Games\\红色警戒3")}}},
          {soft, {{"Install Dir", text_value("X")}}}},
         {true, "C:\\Games\\红色警戒3", {}},
         {wow}},
        {"not found, then found",
         std::nullopt,
         {{soft, {{"Install Dir", text_value("D:\\RA3")}}}},
         {true, "D:\\RA3", {}},
         {wow, soft}},
        {"value missing, then found",
         std::nullopt,
         {{wow, {{"Other", text_value("no")}}}, {soft, {{"Install Dir", text_value("D:\\RA3")}}}},
         {true, "D:\\RA3", {}},
         {wow, soft}},
        {"the default base passed in", "SOFTWARE\\WOW6432Node", {}, {false, {}, kNotInstalled}, {wow, soft}},
        {"not found twice", std::nullopt, {}, {false, {}, kNotInstalled}, {wow, soft}},
        {"denied in the first",
         std::nullopt,
         {{wow, {{"Install Dir", denied}}}},
         {false, {}, denied.error},
         {wow}},
        {"denied in the second",
         std::nullopt,
         {{soft, {{"Install Dir", denied}}}},
         {false, {}, denied.error},
         {wow, soft}},
        {"the second base passed in", "SOFTWARE\\", {}, {false, {}, kNotInstalled}, {soft}},
        {"another base",
         "SOFTWARE\\WOW6432Node\\",
         {},
         {false, {}, kNotInstalled},
         {"SOFTWARE\\WOW6432Node\\" + kKeySuffix}},
    };
    for (const Case& c : cases) {
        FakeRegistry registry;
        registry.keys = c.keys;
        Result<std::string> result = get_ra3_path(c.base, registry);
        EXPECT_EQ(result.ok, c.expected.ok) << c.name;
        EXPECT_EQ(result.value, c.expected.value) << c.name;
        EXPECT_EQ(result.error, c.expected.error) << c.name;
        std::vector<std::string> asked;
        for (const std::string& key : c.asked) {
            asked.push_back(key + " :: Install Dir");
        }
        EXPECT_EQ(registry.asked, asked) << c.name;
    }
}

// ---- mod scan --------------------------------------------------------------------------------------------

TEST(GetMods, ReportsAMissingBaseWithItsTextUnchanged) {
    TempDir tmp("sarnquill-folders");
    std::string slashed = tmp.text();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (const std::string& base :
         {std::string(), slashed + "/does/not/exist", slashed + "/不存在/", tmp.text() + kSep + "missing"}) {
        EXPECT_EQ(failure_of(get_mods(base)), "未找到" + base) << base;
    }
}

TEST(GetMods, FindsNoModWhereNoLevelHoldsADefinitionFile) {
    const std::vector<std::string> layouts[] = {
        {},
        {"readme.txt", "a.big", "skudef", "mod.skudef.bak", ".skudef", "..skudef", "..."},
        {"A/", "A/a.big", "B/", "B/deeper/mod.skudef", "C/.skudef"},
    };
    for (const std::vector<std::string>& layout : layouts) {
        TempDir tmp("sarnquill-folders");
        make_entries(tmp, layout);
        EXPECT_EQ(failure_of(get_mods(tmp.text())), kNoMods) << ::testing::PrintToString(layout);
    }
}

TEST(GetMods, ListsTheBaseFirstThenEachSubFolderOneLevelDeep) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"b.skudef", "A/x.SKUDEF", "C/y.skudef", "C/D/z.skudef"});
    const std::string base = tmp.text();
    std::vector<std::string> expected = {base + kSep + "b.skudef"};
    for (const std::string& name : entry_names(tmp.path())) {
        if (name == "A") {
            expected.push_back(base + kSep + "A" + kSep + "x.SKUDEF");
        } else if (name == "C") {
            expected.push_back(base + kSep + "C" + kSep + "y.skudef");
        }
    }
    Result<std::vector<std::string>> result = get_mods(base);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, expected);
}

// Many entries, so that the file system's order is unlikely to be a sorted one.
TEST(GetMods, KeepsTheFileSystemsListingOrder) {
    TempDir tmp("sarnquill-folders");
    std::vector<std::string> layout;
    for (int i = 0; i < 16; ++i) {
        layout.push_back("top" + std::to_string(i) + ".skudef");
        layout.push_back("mod" + std::to_string(i) + "/m" + std::to_string(i) + ".skudef");
        layout.push_back("mod" + std::to_string(i) + "/second.SkuDef");
    }
    make_entries(tmp, layout);
    const std::string base = tmp.text();
    std::vector<std::string> top;
    std::vector<std::string> below;
    for (const std::string& name : entry_names(tmp.path())) {
        if (name.rfind("top", 0) == 0) {
            top.push_back(base + kSep + name);
            continue;
        }
        for (const std::string& inner : entry_names(tmp.path() / name)) {
            below.push_back(base + kSep + name + kSep + inner);
        }
    }
    top.insert(top.end(), below.begin(), below.end());
    Result<std::vector<std::string>> result = get_mods(base);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, top);
}

TEST(GetMods, TellsDefinitionFilesByTheirExtensionInAnyCase) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"Alpha.SKUDEF", "a.b.skudef", "MiXeD.SkuDef", ".skudef", "..skudef", "x.skudefx",
                       "x.skude", "x skudef"});
    Result<std::vector<std::string>> result = get_mods(tmp.text());
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<std::string> names;
    for (const std::string& path : result.value) {
        names.push_back(std::string(platform::last_component_both_separators(path)));
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Alpha.SKUDEF", "a.b.skudef", "MiXeD.SkuDef"));
}

TEST(GetMods, SearchesAFolderNamedLikeADefinitionFile) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"old.skudef/", "old.skudef/inner.skudef"});
    const std::string folder = tmp.text() + kSep + "old.skudef";
    Result<std::vector<std::string>> result = get_mods(tmp.text());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(result.value, ElementsAre(folder, folder + kSep + "inner.skudef"));
}

TEST(GetMods, KeepsTheBaseTextAndAddsOnlyTheJoints) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"top.skudef", "A/a.skudef"});
    std::string slashed = tmp.text();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // A caller's text is used as given: forward slashes, a "./" and a trailing separator all stay.
    const std::string bases[] = {slashed, slashed + "/./", slashed + kSep};
    for (const std::string& base : bases) {
        Result<std::vector<std::string>> result = get_mods(base);
        ASSERT_TRUE(result.ok) << result.error;
        const std::string joint = base.back() == '/' || base.back() == '\\' ? "" : kSep;
        EXPECT_THAT(result.value,
                    ElementsAre(base + joint + "top.skudef", base + joint + "A" + kSep + "a.skudef"));
    }
}

TEST(GetMods, KeepsChineseNamesExact) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp,
                 {"模组/", "模组/汉字.SKUDEF", "模组/红色警戒/中文 模组.skudef", "模组/红色警戒/日志.txt"});
    const std::string base = tmp.text() + kSep + "模组";
    Result<std::vector<std::string>> result = get_mods(base);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(result.value, ElementsAre(base + kSep + "汉字.SKUDEF",
                                          base + kSep + "红色警戒" + kSep + "中文 模组.skudef"));
    EXPECT_TRUE(fs::exists(platform::to_path(result.value[1])));
}

// NTFS allows a name with an unpaired UTF-16 surrogate, Linux one with any bytes: neither has UTF-8 text.
TEST(Utf8Name, NoneForANameThatCannotBecomeUtf8) {
#ifdef _WIN32
    EXPECT_EQ(platform::utf8_name(fs::path(std::wstring(L"bad\xD800.skudef"))), std::nullopt);
    EXPECT_EQ(platform::utf8_name(fs::path(std::wstring(L"\xDC00"))), std::nullopt);
    EXPECT_EQ(platform::utf8_name(fs::path(std::wstring(L"\xD83D\xDE00.big"))), "\xF0\x9F\x98\x80.big");
#else
    EXPECT_EQ(platform::utf8_name(fs::path(std::string("bad\xFF.skudef"))), std::nullopt);
    EXPECT_EQ(platform::utf8_name(fs::path(std::string("\xED\xA0\x80"))), std::nullopt);  // a surrogate
    EXPECT_EQ(platform::utf8_name(fs::path(std::string("\xF0\x9F\x98\x80.big"))), "\xF0\x9F\x98\x80.big");
#endif
    EXPECT_EQ(platform::utf8_name(platform::to_path("C:\\红色警戒\\模组.skudef")),
              "C:\\红色警戒\\模组.skudef");
    EXPECT_EQ(platform::utf8_name(fs::path()), "");
}

#ifndef _WIN32
// One stray name must not end the scan (nor start-up with it): listings pass over it. Wine's file system
// cannot hold an unpaired surrogate, so this runs here only; the conversion itself is tested on both.
TEST(GetMods, ListingsSkipANameWithoutUtf8Text) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"A/a.skudef", "A/a.big"});
    write_file(tmp.path() / std::string("bad\xFF.skudef"), "add-big x.big\n");
    write_file(tmp.path() / "A" / std::string("bad\xFF.big"), "");
    write_file(tmp.path() / std::string("\xC0\x80") / "hidden.skudef", "add-big x.big\n");
    Result<std::vector<std::string>> result = get_mods(tmp.text());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(result.value, ElementsAre(tmp.text() + "/A/a.skudef"));
    EXPECT_THAT(list_archives(tmp.text() + "/A"), ElementsAre("a.big"));
}
#endif

TEST(GetMods, LetsTheErrorEscapeWhenTheBaseIsAFile) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"mods.skudef"});
    EXPECT_THROW(get_mods(tmp.text() + kSep + "mods.skudef"), fs::filesystem_error);
}

#ifndef _WIN32
TEST(GetMods, CountsALinkToAFolderAsASubFolder) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"real/", "real/r.skudef", "base/"});
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "base" / "link");
    // A dangling link is no folder, but its name alone makes it a definition file.
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "base" / "dangling.skudef");
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "base" / "dangling");
    const std::string base = tmp.text() + "/base";
    Result<std::vector<std::string>> result = get_mods(base);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(result.value, ElementsAre(base + "/dangling.skudef", base + "/link/r.skudef"));
}

// The error escapes even though another sub-folder holds a mod. Root reads any folder, so as root the scan
// runs in a child process that has given up its rights.
TEST(GetModsDeathTest, LetsTheErrorEscapeFromAnUnreadableSubFolder) {
    TempDir tmp("sarnquill-folders");
    make_entries(tmp, {"A/", "A/a.skudef", "locked/", "locked/l.skudef"});
    fs::permissions(tmp.path(), fs::perms::all);
    fs::permissions(tmp.path() / "A", fs::perms::all);
    fs::permissions(tmp.path() / "locked", fs::perms::none);
    const std::string base = tmp.text();
    auto scan = [&base] {
        if (!testsupport::give_up_root()) {
            std::_Exit(3);
        }
        try {
            get_mods(base);
        } catch (const fs::filesystem_error&) {
            std::_Exit(0);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(scan(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
