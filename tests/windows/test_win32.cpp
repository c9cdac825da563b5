// The Windows layer against the real shell folder lookup and registry (under Wine here).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <optional>
#include <string>
#include <system_error>

#include "AutoProcess.h"

namespace {

// Compared for equality in ReportsTheGameMissing, so the text get_ra3_path reports and this
// literal must change together, byte for byte.
const std::string kNotInstalled = "未找到RA3根目录,你确定安装了吗?或尝试修复注册表";
// Where both keys hold a value, the one below WOW6432Node wins; kSoftwareKey is the fallback.
const wchar_t kWowKey[] = L"SOFTWARE\\WOW6432Node\\Electronic Arts\\Electronic Arts\\Red Alert 3";
const wchar_t kSoftwareKey[] = L"SOFTWARE\\Electronic Arts\\Electronic Arts\\Red Alert 3";

std::wstring wide(const std::string& utf8) {
    return platform::to_path(utf8).wstring();
}

// Our conversion gives what the system's own gives, strict and replacing alike.
TEST(WideToUtf8, AgreesWithTheSystem) {
    auto by_the_system = [](std::wstring_view text, DWORD flags) -> std::optional<std::string> {
        // WideCharToMultiByte fails on a length of zero, which would look like invalid input, so
        // empty text is answered here.
        if (text.empty()) {
            return std::string();
        }
        // The first call only measures. As the length is passed explicitly, zeros inside the text
        // are converted like other characters and no terminator is counted.
        int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
        if (size <= 0) {
            return std::nullopt;
        }
        std::string utf8(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                            nullptr, nullptr);
        return utf8;
    };
    // Covers a valid surrogate pair, unpaired halves at the start, middle and end, a reversed
    // pair, and an embedded zero kept by the explicit length 3. The literal before "b" is split
    // because a hex escape would otherwise take the b as another digit. The last case sits on the
    // edges of the UTF-8 lengths: 1 + 2 + 2 + 3 + 3 = 11 bytes.
    const std::wstring cases[] = {
        L"",
        L"mod.big",
        L"\u6a21\u7ec4",
        L"\xD83D\xDE00",
        L"a\xD800",
        L"\xD800"
        L"b",
        L"\xDC00",
        L"\xDE00\xD83D",
        L"\xD800\xD800\xDC00",
        std::wstring(L"a\0b", 3),
        L"\x7F\x80\x7FF\x800\xFFFF",
    };
    for (const std::wstring& text : cases) {
        // With WC_ERR_INVALID_CHARS an unpaired surrogate makes the system call fail, so the
        // strict conversion must give nullopt. With flags 0 it becomes U+FFFD instead, so value()
        // has a string to return.
        EXPECT_EQ(platform::utf8_of_wide(text), by_the_system(text, WC_ERR_INVALID_CHARS)) << text.size();
        EXPECT_EQ(platform::utf8_of_wide_replacing_invalid(text), by_the_system(text, 0).value())
            << text.size();
    }
}

// errno 13 is EACCES to the C runtime but ERROR_INVALID_DATA to Win32: the system category would read the
// one as the other and give its text in the ANSI code page. ctest runs these once more as a Chinese Windows.
TEST(ErrorTexts, ErrnoTextsComeFromTheCRuntime) {
    EXPECT_EQ(platform::errno_text(EACCES), "Permission denied");
    EXPECT_EQ(platform::errno_text(ENOENT), "No such file or directory");
}

TEST(ErrorTexts, Win32TextsAreTheSystemsOwnInUtf8) {
    std::string denied = platform::windows_error_text(ERROR_ACCESS_DENIED);
    // ERROR_ACCESS_DENIED is 5. Searching backwards from position 0 can match only at the start,
    // which makes this a prefix test.
    EXPECT_EQ(denied.rfind("[WinError 5] ", 0), 0u) << denied;
    EXPECT_TRUE(is_valid_utf8(denied)) << denied;
    EXPECT_NE(denied.back(), '.');
    bool chinese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
    // Checked in both directions: a run with the variable set but another UI language fails here
    // instead of quietly skipping the check below.
    EXPECT_EQ(chinese, platform::get_env("SARNQUILL_CHINESE_WINDOWS").has_value());
    if (chinese) {
        // A set high bit marks a byte outside ASCII, so a purely English description fails on a
        // Chinese system.
        EXPECT_TRUE(std::any_of(denied.begin(), denied.end(), [](char c) { return c & 0x80; })) << denied;
    }
}

TEST(DocumentsFolder, ComesFromTheShell) {
    std::string documents = platform::documents_folder();
    ASSERT_FALSE(documents.empty());
    // Two characters are a drive letter and its colon, as in "C:".
    EXPECT_EQ(platform::drive_part_windows(documents).size(), 2u) << documents;
    EXPECT_EQ(documents.find('/'), std::string::npos) << documents;

    auto [docs, mods] = get_mod_path();
    EXPECT_EQ(docs, documents);
    EXPECT_EQ(mods, documents + "\\Red Alert 3\\Mods");
}

// Each test starts and ends without the game's keys in either branch.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { remove_keys(); }
    void TearDown() override { remove_keys(); }

    static void remove_keys() {
        // The results are ignored because a key that is already absent is the state wanted.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Electronic Arts");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Electronic Arts");
    }

    // Creates the key and, when `type` is not REG_NONE, the value "Install Dir" with exactly these bytes.
    static void set_value(const wchar_t* key_path, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // Missing parent keys are created too, and an existing key is simply opened, so a test can
        // call this repeatedly to replace the value. A failed ASSERT leaves only this function,
        // not the calling test.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        if (type != REG_NONE) {
            // EXPECT rather than ASSERT, so that a failure still reaches RegCloseKey.
            EXPECT_EQ(RegSetValueExW(key, L"Install Dir", 0, type, static_cast<const BYTE*>(data), size),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }

    static void set_text(const wchar_t* key_path, const std::string& text, DWORD type = REG_SZ) {
        std::wstring data = wide(text);
        // The registry counts bytes and expects the terminator included: "D:\\RA3" is 6
        // characters, so (6 + 1) * 2 = 14 bytes.
        set_value(key_path, type, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
};

TEST_F(RegistryTest, FindsTheKeyBelowWow6432Node) {
    set_text(kWowKey, "C:\\Games\\红色警戒3");
    set_text(kSoftwareKey, "D:\\elsewhere");
    Result<std::string> result = get_ra3_path();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, "C:\\Games\\红色警戒3");
}

// The second lookup's path holds "SOFTWARE\\\\Electronic Arts": the registry reads the empty component as
// nothing and finds the key below SOFTWARE.
TEST_F(RegistryTest, FindsTheKeyOnlyBelowSoftwareThroughTheDoubledSeparator) {
    set_text(kSoftwareKey, "D:\\RA3");
    platform::RegistryValue direct = platform::system_registry().read_local_machine(
        "SOFTWARE\\\\Electronic Arts\\Electronic Arts\\Red Alert 3", "Install Dir");
    EXPECT_EQ(direct.status, platform::RegistryValue::Status::ok) << direct.error;

    Result<std::string> result = get_ra3_path();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, "D:\\RA3");
}

TEST_F(RegistryTest, LooksBelowSoftwareWhenTheValueIsMissing) {
    // The first key exists but lacks the value, so the fallback must depend on the value and not
    // just on the key.
    set_value(kWowKey, REG_NONE, nullptr, 0);
    set_text(kSoftwareKey, "D:\\RA3");
    Result<std::string> result = get_ra3_path();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, "D:\\RA3");
}

TEST_F(RegistryTest, ReportsTheGameMissing) {
    // The order matters: the first pass relies on SetUp having removed the keys, and the second
    // creates both without a value.
    for (bool empty_keys : {false, true}) {
        if (empty_keys) {
            set_value(kWowKey, REG_NONE, nullptr, 0);
            set_value(kSoftwareKey, REG_NONE, nullptr, 0);
        }
        Result<std::string> result = get_ra3_path();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kNotInstalled) << "keys present: " << empty_keys;
    }
}

TEST_F(RegistryTest, GivesStringDataAsStored) {
    // Unexpanded references; no terminating zero stored; text after an embedded zero.
    set_text(kWowKey, "%ProgramFiles%\\红警3", REG_EXPAND_SZ);
    EXPECT_EQ(get_ra3_path().value, "%ProgramFiles%\\红警3");

    const wchar_t unterminated[] = {L'C', L':', L'\\', L'G'};
    set_value(kWowKey, REG_SZ, unterminated, sizeof unterminated);
    EXPECT_EQ(get_ra3_path().value, "C:\\G");

    // sizeof takes in the tail and the final zero, 10 characters or 20 bytes, yet the result ends
    // at the first zero.
    const wchar_t embedded[] = L"C:\\A\0tail";
    set_value(kWowKey, REG_SZ, embedded, sizeof embedded);
    EXPECT_EQ(get_ra3_path().value, "C:\\A");

    // An empty value counts as found: it gives neither the fallback nor the error text.
    set_text(kWowKey, "");
    Result<std::string> empty = get_ra3_path();
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, "");
}

TEST_F(RegistryTest, GivesOtherTypesAsTextOrAnError) {
    const DWORD number = 42;
    set_value(kWowKey, REG_DWORD, &number, sizeof number);
    EXPECT_EQ(get_ra3_path().value, "42");

    // The literal's implicit zero follows the written one, giving the double terminator that ends
    // a REG_MULTI_SZ list. The entries come back joined by a line feed.
    const wchar_t list[] = L"C:\\One\0D:\\Two\0";
    set_value(kWowKey, REG_MULTI_SZ, list, sizeof list);
    EXPECT_EQ(get_ra3_path().value, "C:\\One\nD:\\Two");

    const unsigned char bytes[] = {1, 2, 3};
    // A value that is present but has no text form gives its own error, 13 (ERROR_INVALID_DATA),
    // rather than kNotInstalled.
    set_value(kWowKey, REG_BINARY, bytes, sizeof bytes);
    Result<std::string> binary = get_ra3_path();
    EXPECT_FALSE(binary.ok);
    // The platform's code and description, without the description's trailing dot or line break.
    EXPECT_EQ(binary.error.rfind("[WinError 13] ", 0), 0u) << binary.error;
    EXPECT_GT(binary.error.size(), std::string("[WinError 13] ").size());
    EXPECT_FALSE(std::iswspace(static_cast<wint_t>(binary.error.back())) || binary.error.back() == '.')
        << binary.error;
}

}  // namespace
