// Unpacking real 7z archives made by 7zz: what lands on disk, and hostile archives that try to leave the
// folder, plant links or special files, or fail halfway over a file that must survive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "AutoProcess.h"
#include "file_contents.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

/// Runs 7zz in `folder`: `7zz a <options> <archive> <entries>`.
void make_7z(const fs::path& folder, const std::string& options, const fs::path& archive,
             const std::string& entries) {
    // The `cd` makes the stored names relative to `folder`. `entries` goes to the shell unquoted,
    // so a caller can pass `*` or several names, and must quote a name holding a space or a
    // wildcard itself. `7zz a` adds to an archive that already exists, which the chain-of-links
    // case uses to build its archive in two steps.
    std::string command = "cd '" + folder.string() + "' && 7zz a -t7z -bd -y " + options + " '" +
                          archive.string() + "' " + entries + " > /dev/null";
    // A fatal assertion needs a function returning void, and leaves just this helper; the calling
    // test goes on to its next line.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

/// What is at each path below `folder`: its kind, and a regular file's bytes. FIFOs are never opened.
std::map<std::string, std::string> snapshot(const fs::path& folder, const fs::path& skip = {}) {
    std::map<std::string, std::string> seen;
    // The iterator does not descend into linked folders, so a link that leads outside or back up
    // cannot pull foreign files into the map or make the walk endless.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (!skip.empty() && path == skip) {
            // `path == skip` matches the folder itself and none of its children. Without this call
            // the next step of the iterator would go down into it and list them.
            it.disable_recursion_pending();
            continue;
        }
        // `symlink_status` looks at the link, not at what it points to. With `status` a link to a
        // file would pass for a plain file, and a dangling one would have no useful type.
        fs::file_status status = fs::symlink_status(path);
        std::string what;
        switch (status.type()) {
            case fs::file_type::regular:
                // The bytes are part of the value, so comparing two maps also compares contents:
                // "file:old data" and "file:new data" count as different.
                what = "file:" + read_file(path);
                break;
            case fs::file_type::directory:
                what = "folder";
                break;
            case fs::file_type::symlink:
                what = "link:" + fs::read_symlink(path).string();
                break;
            default:
                // A FIFO, socket or device is noted by kind alone; opening a FIFO to read it would
                // block until somebody writes.
                what = "special";
        }
        seen[fs::relative(path, folder).string()] = what;
    }
    return seen;
}

/// Nothing of what `after` adds to `before` is anything but a regular file or a folder, no temporary file
/// is left, and what was there stays as it was.
void expect_only_plain_additions(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after, const std::string& what) {
    // Both directions are needed: this loop finds additions and changes, the second one finds
    // losses. The checks are non-fatal, so one run reports every offending path.
    for (const auto& [path, kind] : after) {
        EXPECT_EQ(path.find(".sarnquill-"), std::string::npos) << what << ": " << path;
        auto old = before.find(path);
        if (old == before.end()) {
            // `rfind` with position 0 tests for a prefix. An added "link:..." or "special"
            // therefore fails here, while any file content is accepted.
            EXPECT_TRUE(kind == "folder" || kind.rfind("file:", 0) == 0)
                << what << ": " << path << " " << kind;
        } else {
            EXPECT_EQ(kind, old->second) << what << ": " << path;
        }
    }
    for (const auto& [path, kind] : before) {
        EXPECT_TRUE(after.count(path)) << what << ": lost " << path;
    }
}

// The fixture for all tests here. Archives are packed from `stage()` and unpacked into `dest()`,
// where the archive itself also lies. `dest()` is two levels below `root_`, so an entry that
// climbs out by one or two levels still ends up inside the temporary folder, where `snapshot` can
// look.
class Unpack : public testing::Test {
protected:
    // `small()` is not made here, since only the full-disk test mounts something on it.
    void SetUp() override {
        fs::create_directories(stage());
        fs::create_directories(dest());
    }
    void TearDown() override {
        if (mounted_) {
            // TearDown runs before the members are destroyed, so the mount is gone by the time
            // `dir_` goes. MNT_DETACH takes it off the tree even if something still holds a file
            // open in it.
            umount2(small().c_str(), MNT_DETACH);
        }
    }

    fs::path stage() const { return root_ / "stage"; }
    fs::path dest() const { return root_ / "box" / "in"; }
    fs::path small() const { return root_ / "small"; }
    fs::path archive() const { return dest() / "mod.7z"; }

    // The engine library is left to its default; the test for a missing engine passes a third
    // argument instead.
    Result<Nothing> unpack_here() { return unpack_7z(archive().string(), dest().string()); }

    // `dir_` must stay declared before `root_`, because members are initialised in order of
    // declaration and `root_` is read from it.
    TempDir dir_{"sarnquill-archive"};
    const fs::path root_ = dir_.path();
    // Set only once a mount has succeeded, so TearDown does not try to unmount a plain folder.
    bool mounted_ = false;
};

TEST_F(Unpack, PutsEveryEntryBesideTheArchiveWithItsNameAndTimeUnderACLocale) {
    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // The bytes begin 0, 247, 238: each step adds 247 or 248 modulo 256, so neighbouring bytes
        // always differ and lost or repeated bytes show up in the comparison.
        big[i] = static_cast<char>((i * 7919) >> 5);
    }
    write_file(stage() / "模组" / "说明.txt", "你好");
    write_file(stage() / "a.txt", "new");
    write_file(stage() / "sub" / "deep" / "b.bin", big);
    write_file(stage() / "empty.txt", "");
    fs::create_directories(stage() / "empty");
    // Whole seconds: 7z keeps times in 100 ns units.
    const fs::file_time_type when =
        std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::floor<std::chrono::seconds>(
            fs::file_time_type::clock::now() - std::chrono::hours(24 * 400)));
    // The time is 400 days back so that it cannot be confused with the moment of unpacking.
    fs::last_write_time(stage() / "a.txt", when);
    // The folder is stamped after its file was written, because creating a file in a folder sets
    // that folder's time to now.
    fs::last_write_time(stage() / "模组", when);
    make_7z(stage(), "", archive(), "*");
    // The archive lies in the folder it is unpacked into, so its bytes are kept to prove later
    // that unpacking left it alone.
    const std::string archive_bytes = read_file(archive());
    // The old file is longer than the new one on purpose. Writing "new" over it without cutting it
    // off would leave "newer and longer".
    write_file(dest() / "a.txt", "older and longer");

    // The test's own main never sets a locale, but say so: names must not depend on it.
    std::setlocale(LC_ALL, "C");
    Result<Nothing> result = unpack_here();
    ASSERT_TRUE(result.ok) << result.error;

    EXPECT_EQ(read_file(dest() / "模组" / "说明.txt"), "你好");
    EXPECT_EQ(read_file(dest() / "a.txt"), "new");
    EXPECT_EQ(read_file(dest() / "sub" / "deep" / "b.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(dest() / "empty.txt"));
    EXPECT_TRUE(fs::is_directory(dest() / "empty"));
    EXPECT_EQ(read_file(archive()), archive_bytes);
    EXPECT_EQ(fs::last_write_time(dest() / "a.txt"), when);
    // This holds only if the folder's time is set after its entries have been written, as each
    // file created inside would move it again.
    EXPECT_EQ(fs::last_write_time(dest() / "模组"), when);
    // With an empty map as the state before, every path found must be a plain file or a folder,
    // and a leftover temporary file fails the check.
    expect_only_plain_additions({}, snapshot(dest()), "unpacked");
}

TEST_F(Unpack, ModesAreNotRestoredSoEverythingStaysTheUsers) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "7zz cannot read mode-000 entries without root";
    }
    write_file(stage() / "closed" / "inside.txt", "inside");
    write_file(stage() / "secret.txt", "secret");
    write_file(stage() / "tool.sh", "#!/bin/sh\n");
    // The modes are taken away after the files are written.
    fs::permissions(stage() / "closed", fs::perms::none);
    fs::permissions(stage() / "secret.txt", fs::perms::none);
    // 04755 is the set-uid bit plus rwxr-xr-x, so restoring the stored mode would trip the check
    // for execute and set-uid bits below.
    ASSERT_EQ(chmod((stage() / "tool.sh").c_str(), 04755), 0);
    make_7z(stage(), "", archive(), "closed secret.txt tool.sh");

    Result<Nothing> result = unpack_here();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read_file(dest() / "closed" / "inside.txt"), "inside");
    EXPECT_EQ(read_file(dest() / "secret.txt"), "secret");
    using fs::perms;
    auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
    // The folder was packed with no permissions at all. Its owner needs all three bits to list it,
    // enter it and create files in it.
    EXPECT_EQ(mode(dest() / "closed") & perms::owner_all, perms::owner_all);
    for (const char* name : {"secret.txt", "tool.sh", "closed/inside.txt"}) {
        perms m = mode(dest() / name);
        // The mask leaves group and other read or write bits out of the comparison, so the result
        // does not depend on the umask for them.
        EXPECT_EQ(m & (perms::owner_read | perms::owner_write), perms::owner_read | perms::owner_write)
            << name;
        EXPECT_EQ(m & (perms::owner_exec | perms::group_exec | perms::others_exec | perms::set_uid),
                  perms::none)
            << name;
    }
}

/// One hostile archive: how it is made, what the folder holds before, and what the refusal must say.
struct Hostile {
    // Just a pointer, so the text it points to has to outlive the case.
    const char* what;
    std::function<void(const fs::path& stage, const fs::path& archive)> make;
    // Runs after the archive is made and before the snapshots; `outside` is the root of the
    // temporary folder. An empty function means nothing needs to be prepared.
    std::function<void(const fs::path& dest, const fs::path& outside)> before;
    // A piece of the expected message, not the whole of it.
    std::string reason;
};

/// `name` and its bytes, flipped at the first place where `marker` occurs.
void corrupt_at(const fs::path& archive, const std::string& marker) {
    std::string bytes = read_file(archive);
    size_t at = bytes.find(marker);
    // The marker is found only where the archive holds the bytes unpacked, which is why callers
    // pack with `-mx=0`. The fatal check also keeps the next line from indexing with `npos`.
    ASSERT_NE(at, std::string::npos);
    // XOR with a non-zero value always changes the byte, and the length stays the same, so the
    // archive's structure still fits. For the 46-byte `stored` text the byte hit is number 23,
    // "n", which becomes ";".
    bytes[at + marker.size() / 2] ^= 0x55;
    write_file(archive, bytes);
}

/// Text that LZMA2 packs well but not to nothing.
std::string words(size_t size) {
    static const char* const w[] = {"unit ", "weapon ", "armor ", "模组 ", "speed\r\n", "1.25 "};
    std::string text;
    // The start value is fixed, so each run gets the same text. It must not be zero, because these
    // shifts and XORs would then give zero for ever.
    unsigned long long x = 88172645463325252ull;
    // The last word is not cut, so the text can be longer than asked: the longest words have 7
    // bytes, which makes at most 6 extra.
    while (text.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        text += w[x % 6];
    }
    return text;
}

TEST_F(Unpack, HostileArchivesAreRefusedAndLeaveNothingButPlainFilesInsideTheFolder) {
    auto pack = [](const std::string& options, const std::string& entries) {
        // The strings are captured by copy because the returned function runs long after the
        // arguments of `pack` are gone.
        return [options, entries](const fs::path& stage, const fs::path& archive) {
            make_7z(stage, options, archive, entries);
        };
    };
    auto unsafe_name = [&](const std::string& name) {
        // The pointer stays valid because `name` is an element of `unsafe`, which outlives `cases`
        // and is not changed after it is filled.
        return Hostile{name.c_str(),
                       [name](const fs::path& stage, const fs::path& archive) {
                           write_file(stage / name, "x");
                           make_7z(stage, "", archive, "'" + name + "'");
                       },
                       {},
                       "Windows"};
    };
    const std::string stored = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> unsafe = {"CON",    "aux.big", "com1.txt", "sub/NUL",     "dot.",
                                       "space ", "a:b",     "q?.txt",   "back\\slash", "模组."};
    std::vector<Hostile> cases = {
        {"a link inside the folder",
         [](const fs::path& stage, const fs::path& archive) {
             // With `-snl` 7zz stores the link itself instead of the file it points to.
             write_file(stage / "a.txt", "a");
             fs::create_symlink("a.txt", stage / "inner");
             make_7z(stage, "-snl", archive, "a.txt inner");
         },
         {},
         "链接"},
        {"a chain of links leading out, then a file through it",
         [](const fs::path& stage, const fs::path& archive) {
             // Read as text, "a/.." reduces to the folder itself. Followed on disk, `a` leads to
             // "." and ".." then goes one level up, so `b` points outside. A check of the link's
             // text alone would miss it.
             fs::create_symlink(".", stage / "a");
             fs::create_symlink("a/..", stage / "b");
             make_7z(stage, "-snl", archive, "a b");
             // `b` becomes a real folder so that a second run can add b/evil.txt to the archive,
             // which then holds the link `b` and a file whose path passes through it.
             fs::remove(stage / "b");
             write_file(stage / "b" / "evil.txt", "evil");
             make_7z(stage, "", archive, "b/evil.txt");
         },
         {},
         "链接"},
        {"an absolute link",
         [](const fs::path& stage, const fs::path& archive) {
             fs::create_symlink(stage / "outside.txt", stage / "abslink");
             make_7z(stage, "-snl", archive, "abslink");
         },
         {},
         "链接"},
        {"a path with ..",
         [](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "outside.txt", "outside");
             fs::create_directories(stage / "a" / "b");
             // `-spf` keeps the path as given. From a/b, two levels up is the stage, where the
             // file is; from `dest()` the same name means outside.txt in `root_`.
             make_7z(stage / "a" / "b", "-spf", archive, "../../outside.txt");
         },
         {},
         "超出目标目录"},
        {"an absolute path",
         [](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "outside.txt", "outside");
             make_7z(stage, "-spf", archive, "'" + (stage / "outside.txt").string() + "'");
         },
         {},
         "超出目标目录"},
        {"a FIFO named like a definition file",
         [](const fs::path& stage, const fs::path& archive) {
             ASSERT_EQ(mkfifo((stage / "pipe.skudef").c_str(), 0644), 0);
             make_7z(stage, "", archive, "pipe.skudef");
         },
         {},
         "管道"},
        {"a file over a link the user made to a folder outside",
         [](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "userdir" / "new.txt", "new");
             make_7z(stage, "", archive, "userdir/new.txt");
         },
         [](const fs::path& dest, const fs::path& outside) {
             // Here the archive is harmless and the link was there before. Following it would put
             // new.txt into a folder outside the target.
             fs::create_directories(outside / "elsewhere");
             fs::create_directory_symlink(outside / "elsewhere", dest / "userdir");
         },
         "链接"},
        {"a file over a link the user made to a file outside",
         [](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "userfile.txt", "new");
             make_7z(stage, "", archive, "userfile.txt");
         },
         [](const fs::path& dest, const fs::path& outside) {
             // The link is the entry's own last component this time, so writing through it would
             // turn "target" into "new" outside, which the outer snapshot would show.
             write_file(outside / "target.txt", "target");
             fs::create_symlink(outside / "target.txt", dest / "userfile.txt");
         },
         "链接"},
        {"a file over a FIFO of its name",
         [](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "pipe.skudef", "new");
             make_7z(stage, "", archive, "pipe.skudef");
         },
         [](const fs::path& dest, const fs::path&) {
             // Opening a FIFO for writing waits for a reader, so an unpacker that opened it like a
             // file would hang.
             ASSERT_EQ(mkfifo((dest / "pipe.skudef").c_str(), 0644), 0);
         },
         "特殊文件"},
        {"a CRC error in a stored archive over an existing file",
         [&](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "data.txt", stored);
             make_7z(stage, "-mx=0", archive, "data.txt");
             corrupt_at(archive, stored);
         },
         {},
         "CRC"},
        {"a damaged LZMA2 stream over an existing file",
         [](const fs::path& stage, const fs::path& archive) {
             write_file(stage / "data.txt", words(400000));
             make_7z(stage, "-m0=LZMA2 -mx=5", archive, "data.txt");
             std::string bytes = read_file(archive);
             // Packed data begin after the 32-byte signature header and the archive's own header
             // comes at the end, so a third of the way into the rest lies in the compressed
             // stream. The expected reason is just the entry's name, whichever check notices the
             // damage.
             bytes[32 + (bytes.size() - 32) / 3] ^= 0x55;
             write_file(archive, bytes);
         },
         {},
         "data.txt"},
        {"encrypted data over an existing file", pack("-pSECRET", "data.txt"), {}, "加密"},
        {"encrypted names over an existing file", pack("-pSECRET -mhe=on", "data.txt"), {}, "加密"},
    };
    for (const std::string& name : unsafe) {
        cases.push_back(unsafe_name(name));
    }

    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the last case left, its archive included, since 7zz would otherwise add to
        // that one.
        fs::remove_all(root_);
        fs::create_directories(stage());
        fs::create_directories(dest());
        // Written before `make`, because the encrypted cases pack this very file and others
        // overwrite it with their own.
        write_file(stage() / "data.txt", "new data");
        write_file(root_ / "outside.txt", "outside");
        c.make(stage(), archive());
        write_file(dest() / "data.txt", "old data");
        if (c.before) {
            c.before(dest(), root_);
        }
        // Taken after `before` has run, so the user's links and FIFO belong to the starting state.
        // The two maps split the tree: nothing may change outside `dest()`, while inside plain
        // files may be added.
        const auto outside = snapshot(root_, dest());
        const auto inside = snapshot(dest());

        Result<Nothing> result = unpack_here();
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr(c.reason));
        EXPECT_EQ(snapshot(root_, dest()), outside);
        expect_only_plain_additions(inside, snapshot(dest()), c.what);
        EXPECT_EQ(read_file(dest() / "data.txt"), "old data");
    }
}

TEST_F(Unpack, UnsafeNamesAreNamedInTheReasonAsTheyStand) {
    write_file(stage() / "模组" / "aux.big", "x");
    make_7z(stage(), "", archive(), "模组");
    Result<Nothing> result = unpack_here();
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("模组/aux.big"));
    // The folder's own name is acceptable, but it must not be left behind for an entry that is
    // refused.
    EXPECT_FALSE(fs::exists(dest() / "模组"));
}

TEST_F(Unpack, AFailedItemKeepsTheItemsFinishedBeforeIt) {
    // Stored, the items follow each other in the archive's one block; the second is damaged.
    const std::string second = "second item's bytes, long enough to be found again";
    write_file(stage() / "a1.txt", "first");
    write_file(stage() / "b2.txt", second);
    make_7z(stage(), "-mx=0", archive(), "a1.txt b2.txt");
    corrupt_at(archive(), second);
    write_file(dest() / "b2.txt", "old");
    Result<Nothing> result = unpack_here();
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("b2.txt"));
    EXPECT_EQ(read_file(dest() / "a1.txt"), "first");
    EXPECT_EQ(read_file(dest() / "b2.txt"), "old");
}

TEST_F(Unpack, AFullDiskEndsTheUnpackingWithTheSystemsReasonAndKeepsTheOldFile) {
    fs::create_directories(small());
    // Mounting needs privileges that a normal user or a container often lacks, so failure skips
    // the test.
    if (mount("tmpfs", small().c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no small tmpfs can be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
    // 2 MiB of text cannot fit into 256 KiB. The archive goes to `root_`, so the small disk holds
    // nothing but the old file and what is unpacked.
    write_file(stage() / "big.bin", words(2 * 1024 * 1024));
    make_7z(stage(), "", root_ / "big.7z", "big.bin");
    write_file(small() / "big.bin", "old");

    Result<Nothing> result = unpack_7z((root_ / "big.7z").string(), small().string());
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr(std::generic_category().message(ENOSPC)));
    EXPECT_THAT(result.error, HasSubstr("big.bin"));
    // The whole disk is compared, so the test also fails if a partly written file stays behind
    // beside the old one.
    EXPECT_EQ(snapshot(small()), (std::map<std::string, std::string>{{"big.bin", "file:old"}}));
}

TEST_F(Unpack, BadArchivesFailWithAReasonAndStay) {
    write_file(stage() / "data.txt", std::string(100000, 'x') + "tail");
    make_7z(stage(), "", root_ / "good.7z", "data.txt");
    std::string good = read_file(root_ / "good.7z");

    // Three ways to be bad: another signature, no bytes at all, and a proper start whose end is
    // cut off, which is where a 7z archive keeps its header.
    for (const std::string& bytes : {std::string("PK\x03\x04 this is not a 7z archive"), std::string(),
                                     good.substr(0, good.size() / 2)}) {
        write_file(archive(), bytes);
        Result<Nothing> result = unpack_here();
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr("7z"));
        EXPECT_EQ(read_file(archive()), bytes);
    }
    Result<Nothing> missing = unpack_7z((dest() / "gone.7z").string(), dest().string());
    EXPECT_FALSE(missing.ok);
    EXPECT_THAT(missing.error, HasSubstr("gone.7z"));
}

TEST_F(Unpack, AnEntryThatWouldReplaceTheArchiveItselfFailsAndTheArchiveStays) {
    // The archive is unpacked where it was downloaded, so an entry can bear its name, as a file or as a
    // folder on the way to a deeper entry.
    write_file(stage() / "file" / "mod.7z", "not the archive");
    write_file(stage() / "folder" / "mod.7z" / "x.txt", "x");
    for (const char* kind : {"file", "folder"}) {
        // Removing the last archive matters: 7zz would add the second entry to it, and the two
        // kinds would no longer be tested apart.
        fs::remove_all(dest());
        fs::create_directories(dest());
        make_7z(stage() / kind, "", archive(), "mod.7z");
        const std::string archive_bytes = read_file(archive());
        Result<Nothing> result = unpack_here();
        EXPECT_FALSE(result.ok) << kind;
        EXPECT_THAT(result.error, HasSubstr("压缩包本身")) << kind;
        EXPECT_EQ(read_file(archive()), archive_bytes) << kind;
    }
}

TEST_F(Unpack, AFolderReachedThroughALinkStillTakesItsEntries) {
    write_file(stage() / "a.txt", "a");
    make_7z(stage(), "", archive(), "a.txt");
    fs::create_directory_symlink(dest(), root_ / "alias");
    // The link is part of the path to the target folder, not something below it, so it must not be
    // refused like the links in the hostile cases.
    Result<Nothing> result = unpack_7z((root_ / "alias" / "mod.7z").string(), (root_ / "alias").string());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read_file(dest() / "a.txt"), "a");
}

TEST_F(Unpack, AMissingOrUnusableEngineSaysWhichFileAndWhereItBelongs) {
    write_file(stage() / "a.txt", "a");
    make_7z(stage(), "", archive(), "a.txt");
    write_file(root_ / "not-a-library.so", "text");
    // The first library does not exist; the second exists but is plain text and cannot be loaded.
    for (const fs::path& library : {root_ / "missing" / "7z.so", root_ / "not-a-library.so"}) {
        Result<Nothing> result = unpack_7z(archive().string(), dest().string(), library.string());
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr(library.string()));
        EXPECT_THAT(result.error, HasSubstr("/usr/lib/p7zip/"));
        EXPECT_FALSE(fs::exists(dest() / "a.txt"));
    }
}

}  // namespace
