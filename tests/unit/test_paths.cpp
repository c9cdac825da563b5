// The pure text rules of the platform layer: joining and splitting paths by the Windows rules, by the POSIX
// rules and by both separators, and wide text to UTF-8; tested on every system. Built for Linux and,
// cross-compiled, for Windows under Wine, where the platform's own choice is the Windows rules.
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace {

// ---- joining ---------------------------------------------------------------------------------------------

struct JoinCase {
    const char* first;
    const char* second;
    const char* expected;
};

TEST(JoinWindows, FollowsTheWindowsRules) {
    const JoinCase cases[] = {
        {"C:\\Users\\me", "Documents", "C:\\Users\\me\\Documents"},
        {"C:\\Users\\me\\", "Documents", "C:\\Users\\me\\Documents"},
        {"C:/Games/", "RA3", "C:/Games/RA3"},  // a trailing slash is a separator too
        {"C:/Games", "RA3", "C:/Games\\RA3"},  // forward slashes kept, the joint is a backslash
        {"C:", "Users", "C:Users"},            // a bare drive takes no separator
        {"C:\\", "Users", "C:\\Users"},
        {"", "Mods", "Mods"},
        {"Mods", "", "Mods\\"},
        {"C:\\Users", "\\Windows", "C:\\Windows"},  // rooted: only the drive stays
        {"C:\\Users", "/Windows", "C:/Windows"},
        {"Users", "\\Windows", "\\Windows"},
        {"C:\\Users", "D:\\Games", "D:\\Games"},  // another drive replaces everything
        {"C:\\Users", "D:Games", "D:Games"},
        {"c:\\Users", "C:Games", "C:\\Users\\Games"},  // the same drive in another case
        {"\\\\server\\share", "mods", "\\\\server\\share\\mods"},
        {"\\\\server\\share\\", "mods", "\\\\server\\share\\mods"},
        {"\\\\server\\share\\x", "\\y", "\\\\server\\share\\y"},
        {"//server/share", "mods", "//server/share\\mods"},
        {"C:\\用户\\张三", "文档", "C:\\用户\\张三\\文档"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(platform::join_windows(c.first, c.second), c.expected) << c.first << " + " << c.second;
    }
}

TEST(JoinPosix, FollowsThePosixRules) {
    const JoinCase cases[] = {
        {"/home/me", "Documents", "/home/me/Documents"},
        {"/home/me/", "Documents", "/home/me/Documents"},
        {"", "Mods", "Mods"},
        {"Mods", "", "Mods/"},
        {"/home/me", "/etc", "/etc"},
        {"C:\\x", "y", "C:\\x/y"},  // a backslash is an ordinary character here
        {"/主目录", "文档", "/主目录/文档"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(platform::join_posix(c.first, c.second), c.expected) << c.first << " + " << c.second;
    }
}

TEST(DrivePartWindows, IsTheLetterOrTheUncShare) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Windows", "C:"},
        {"c:", "c:"},
        {"\\\\srv\\share\\Windows", "\\\\srv\\share"},
        {"//srv/share/Windows", "//srv/share"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv", ""},           // no share
        {"\\\\srv\\\\share", ""},  // an empty share name
        {"\\\\\\srv\\share", ""},  // three separators: no UNC
        {"\\Windows", ""},
        {"Windows", ""},
        {"", ""},
    };
    for (const auto& [path, drive] : cases) {
        EXPECT_EQ(platform::drive_part_windows(path), drive) << path;
    }
}

// ---- splitting -------------------------------------------------------------------------------------------

struct SplitCase {
    const char* path;
    const char* parent_windows;
    const char* parent_posix;
    const char* last_both;   // last_component_both_separators
    const char* last_posix;  // last_component_posix, also a link's file name
};

TEST(SplitPath, EachRuleTakesItsOwnSeparatorsAndRoots) {
    const SplitCase cases[] = {
        {"/home/u/Mods/a.7z", "/home/u/Mods", "/home/u/Mods", "a.7z", "a.7z"},
        {"/home/u/Mods/", "/home/u/Mods", "/home/u/Mods", "", ""},  // a trailing separator ends the name
        {"/home/u//a.7z", "/home/u", "/home/u", "a.7z", "a.7z"},    // every separator before the name goes
        {"/a.7z", "/", "/", "a.7z", "a.7z"},                        // a file in the root: the root
        {"/", "/", "/", "", ""},
        {"a.7z", "", "", "a.7z", "a.7z"},
        {"", "", "", "", ""},
        {"C:/Games/RA3/a.7z", "C:/Games/RA3", "C:/Games/RA3", "a.7z", "a.7z"},
        {"C:\\Games\\a.7z", "C:\\Games", "", "a.7z",
         "C:\\Games\\a.7z"},  // a backslash is no separator in POSIX
        {"C:\\mods\\\\a.7z", "C:\\mods", "", "a.7z", "C:\\mods\\\\a.7z"},
        {"C:/a.skudef", "C:/", "C:", "a.skudef", "a.skudef"},  // the drive's root stays a root
        {"C:\\a.skudef", "C:\\", "", "a.skudef", "C:\\a.skudef"},
        {"C:/", "C:/", "C:", "", ""},
        {"C:a.7z", "C:", "", "C:a.7z", "C:a.7z"},  // relative to the drive: the drive alone
        {"\\\\server\\share\\mods\\a.7z", "\\\\server\\share\\mods", "", "a.7z",
         "\\\\server\\share\\mods\\a.7z"},
        {"\\\\server\\share\\", "\\\\server\\share\\", "", "", "\\\\server\\share\\"},  // the share's root
        {"\\\\server\\share", "\\\\server\\share", "", "share", "\\\\server\\share"},
        {"//server/share/a.7z", "//server/share/", "//server/share", "a.7z", "a.7z"},
        {"a\\b/c", "a\\b", "a\\b", "c", "c"},
        {"a/b\\c", "a/b", "a", "c", "b\\c"},
        {"D:\\模组\\红警.skudef", "D:\\模组", "", "红警.skudef", "D:\\模组\\红警.skudef"},
        {"https://h/x/mod%20v1.7z?dl=1#top", "https://h/x", "https://h/x", "mod%20v1.7z?dl=1#top",
         "mod%20v1.7z?dl=1#top"},
        {"https://h/x/", "https://h/x", "https://h/x", "", ""},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(platform::parent_folder_windows(c.path), c.parent_windows) << c.path;
        EXPECT_EQ(platform::parent_folder_posix(c.path), c.parent_posix) << c.path;
#ifdef _WIN32
        EXPECT_EQ(platform::parent_folder(c.path), c.parent_windows) << c.path;
#else
        EXPECT_EQ(platform::parent_folder(c.path), c.parent_posix) << c.path;
#endif
        EXPECT_EQ(platform::last_component_both_separators(c.path), c.last_both) << c.path;
        EXPECT_EQ(platform::last_component_posix(c.path), c.last_posix) << c.path;
    }
}

// ---- wide text ------------------------------------------------------------------------------------------

TEST(WideToUtf8, PairsSurrogatesAndRefusesWhatIsNoText) {
    const std::pair<std::wstring, std::optional<std::string>> cases[] = {
        {L"", ""},
        {L"mod.big", "mod.big"},
        {L"\u6a21\u7ec4", "\xE6\xA8\xA1\xE7\xBB\x84"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
         "\xF0\x9F\x98\x80"},                                 // a pair, whatever wchar_t's size
        {std::wstring{L'a', wchar_t(0xD800)}, std::nullopt},  // a high one at the end
        {std::wstring{wchar_t(0xD800), L'b'}, std::nullopt},
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, std::nullopt},  // the wrong order
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [wide, utf8] : cases) {
        EXPECT_EQ(platform::utf8_of_wide(wide), utf8) << wide.size();
        std::string replaced = platform::utf8_of_wide_replacing_invalid(wide);
        if (utf8) {
            EXPECT_EQ(replaced, *utf8);
        } else {
            EXPECT_NE(replaced.find("\xEF\xBF\xBD"), std::string::npos) << wide.size();
        }
    }
    EXPECT_EQ(platform::utf8_of_wide_replacing_invalid(std::wstring{L'a', wchar_t(0xDC00), L'b'}),
              "a\xEF\xBF\xBD"
              "b");
#if WCHAR_MAX > 0xFFFF
    // Where wchar_t has 32 bits, a value past U+FFFF stands for itself, up to U+10FFFF.
    EXPECT_EQ(platform::utf8_of_wide(std::wstring{wchar_t(0x1F600)}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(platform::utf8_of_wide(std::wstring{wchar_t(0x110000)}), std::nullopt);
#endif
}

}  // namespace
