// The output keeps the protections that a plain open for writing respects:
// an existing output that the user may not write is refused and left alone;
// a replaced output keeps its mode, owner, group and extended attributes; a
// symbolic link is kept and its target written; where no new file can be
// made beside the output, it is written in place, and emptied if the merge
// then fails. The permission cases run as an ordinary user (see
// fault_support.h), so that the system itself judges them.
#include "fault_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

using namespace faults;

namespace {

// A file's status (links followed): a replaced file has a new inode, a
// file written in place keeps its own.
struct stat status_of(const fs::path &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st;
}

const std::string kCannotOpen = "\nCannot open binary file %s for writing\n";

// A POSIX ACL as the kernel stores it: version 2, then tag, permissions and
// id of each entry (entries in the order of their tags).
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
Bytes posix_acl(std::initializer_list<AclEntry> entries) {
    Bytes acl = {2, 0, 0, 0};
    for (const AclEntry &e : entries) {
        for (int k = 0; k < 2; ++k) acl.push_back(static_cast<unsigned char>(e.tag >> (8 * k)));
        for (int k = 0; k < 2; ++k) acl.push_back(static_cast<unsigned char>(e.perm >> (8 * k)));
        for (int k = 0; k < 4; ++k) acl.push_back(static_cast<unsigned char>(e.id >> (8 * k)));
    }
    return acl;
}
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
// Owner rw, user 4242 r, group r, mask r, others nothing.
const Bytes kUser4242MayRead =
    posix_acl({{0x01, 6, kNoId}, {0x02, 4, 4242}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});

// A file's flags (chattr), and setting them: 0 or the errno value.
constexpr int kNoDumpNoAtimeSecureDeletion = FS_NODUMP_FL | FS_NOATIME_FL | FS_SECRM_FL;
int file_flags(const fs::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) ::close(fd);
    return flags;
}
int set_file_flags(const fs::path &path, int more) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0, err = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) err = errno;
    flags |= more;
    if (err == 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
    ::close(fd);
    if (err == 0 && (file_flags(path) & more) != more) err = ENOTSUP;
    return err;
}

std::string with_name(std::string text, const std::string &name) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, name);
    return text;
}

// The cases of the table below reach into the fixture, so its members are public.
class OutputProtections : public testing::Test {
public:
    ScratchDir dir;
    fs::path work;  // the ordinary user's folder, with the inputs and the list
    Bytes merged;   // the output of the merge of list.txt
    Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};

    void SetUp() override {
        open_to_ordinary_user(dir.path());
        work = dir.path() / "w";
        fs::create_directory(work);
        give_to_ordinary_user(work);
        LasRecipe recipe;
        recipe.gap = Bytes(30, 0x61);
        const LasFile a = make_las(recipe);
        recipe.seed = 2;
        recipe.gap.clear();
        const LasFile b = make_las(recipe);
        file("a.las", a.bytes(), 0644);
        file("b.las", b.bytes(), 0644);
        file("list.txt", Bytes{'a', '.', 'l', 'a', 's', '\n', 'b', '.', 'l', 'a', 's', '\n'}, 0644);
        merged = merged_las({a, b}).bytes();
    }

    // Merges list.txt into out as the ordinary user in the work folder,
    // umask 022, under a file size limit, and checks the run's end: exit 0,
    // or exit -1 with standard output ending in message.
    void merge_as_ordinary_user(const std::string &program, const std::string &out, long long file_size_limit,
                                const std::string &message) {
        Limits limits;
        limits.cwd = work.string();
        limits.umask = 022;
        limits.file_size_limit = file_size_limit;
        const RunResult r = run_limited(as_ordinary_user({program, "list.txt", out}), limits);
        EXPECT_EQ(r.signal, 0);
        if (message.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(ends_with(r.out, message)) << r.out << "\nexpected it to end with\n" << message;
        }
    }

    // A file in the work folder, the ordinary user's unless owner says
    // otherwise (uid, gid).
    void file(const std::string &name, const Bytes &bytes, unsigned mode, int owner = -1) {
        const fs::path p = work / name;
        write_file(p.string(), bytes);
        if (owner < 0)
            give_to_ordinary_user(p);
        else if (::chown(p.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0)
            throw std::runtime_error("chown failed");
        fs::permissions(p, static_cast<fs::perms>(mode));
    }
    void folder(const std::string &name) {
        fs::create_directories(work / name);
        give_to_ordinary_user(work / name);
    }
    void link(const std::string &target, const std::string &name) {
        fs::create_symlink(target, work / name);
        give_to_ordinary_user(work / name);
    }

    // Removes all but the inputs and the list.
    void clear_work() {
        for (const auto &e : fs::directory_iterator(work)) {
            const std::string name = e.path().filename().string();
            if (name == "a.las" || name == "b.las" || name == "list.txt") continue;
            if (!e.is_symlink() && e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(e.path());
        }
    }

    // An entry that the ordinary user's merge creates.
    Entry created(unsigned mode) const { return Entry{'f', merged, mode, ordinary_uid(), ordinary_gid()}; }

    std::string left_out;   // why a case's preparation could not be made here
    ino_t replaced_inode = 0;  // the inode of an output that a case expects replaced
};

struct OutputCase {
    const char *what;
    bool needs_another_user;  // sets up files of root while the merge runs as nobody
    std::function<void(OutputProtections &)> prepare;
    std::string output;
    std::string message;  // the end of standard output of a refused run; empty for a merge
    std::function<void(OutputProtections &, Snapshot &)> expect;  // the work folder afterwards
    unsigned umask = 022;
    long long file_size_limit = -1;
    std::function<void(OutputProtections &)> check = {};  // more to check afterwards
};

TEST_F(OutputProtections, TableOfOutputs) {
    using P = OutputProtections;
    const auto merged_into = [](const std::string &name) {
        return [name](P &t, Snapshot &s) { s[name].bytes = t.merged; };
    };
    const auto unchanged = [](P &, Snapshot &) {};
    const std::vector<OutputCase> cases = {
        {"a new output has the mode of a new file", false, [](P &) {}, "out.las", "",
         [](P &t, Snapshot &s) { s["out.las"] = t.created(0644); }},
        {"a new output under umask 077", false, [](P &) {}, "out.las", "",
         [](P &t, Snapshot &s) { s["out.las"] = t.created(0600); }, 077},
        {"an output of mode 0600 keeps it", false, [](P &t) { t.file("out.las", t.earlier, 0600); }, "out.las", "",
         merged_into("out.las")},
        {"an output of mode 0664 keeps it under umask 077", false, [](P &t) { t.file("out.las", t.earlier, 0664); },
         "out.las", "", merged_into("out.las"), 077},
        {"a read-only output is refused", false, [](P &t) { t.file("out.las", t.earlier, 0444); }, "out.las",
         kCannotOpen, unchanged},
        {"a write-only output is replaced", false, [](P &t) { t.file("out.las", t.earlier, 0200); }, "out.las", "",
         merged_into("out.las")},
        {"another user's output is refused", true, [](P &t) { t.file("out.las", t.earlier, 0644, 0); }, "out.las",
         kCannotOpen, unchanged},
        {"another user's output open to all is written in place, keeping its owner", true,
         [](P &t) { t.file("out.las", t.earlier, 0666, 0); }, "out.las", "", merged_into("out.las")},
        {"a link to nothing keeps the link and creates its target", false,
         [](P &t) {
             t.folder("elsewhere");
             t.link("elsewhere/target.las", "out.las");
         },
         "out.las", "", [](P &t, Snapshot &s) { s["elsewhere/target.las"] = t.created(0644); }},
        {"a relative link is taken from its own folder", false,
         [](P &t) {
             t.folder("sub");
             t.folder("elsewhere");
             t.link("../elsewhere/target.las", "sub/out.las");
         },
         "sub/out.las", "", [](P &t, Snapshot &s) { s["elsewhere/target.las"] = t.created(0644); }},
        {"a chain of links to nothing", false,
         [](P &t) {
             t.link("second.las", "out.las");
             t.link("target.las", "second.las");
         },
         "out.las", "", [](P &t, Snapshot &s) { s["target.las"] = t.created(0644); }},
        {"a link to a file keeps the link and the file's mode", false,
         [](P &t) {
             t.file("target.las", t.earlier, 0640);
             t.link("target.las", "out.las");
         },
         "out.las", "", merged_into("target.las")},
        {"a link to a read-only file is refused", false,
         [](P &t) {
             t.file("target.las", t.earlier, 0444);
             t.link("target.las", "out.las");
         },
         "out.las", kCannotOpen, unchanged},
        {"a link to a folder that does not exist is refused", false, [](P &t) { t.link("nowhere/t.las", "out.las"); },
         "out.las", kCannotOpen, unchanged},
        {"a hard link keeps the old content under its other name", false,
         [](P &t) {
             t.file("out.las", t.earlier, 0640);
             fs::create_hard_link(t.work / "out.las", t.work / "other.las");
         },
         "out.las", "", merged_into("out.las")},
        {"in a locked folder an existing output is written in place", false,
         [](P &t) {
             t.folder("locked");
             t.file("locked/out.las", t.earlier, 0640);
             fs::permissions(t.work / "locked", static_cast<fs::perms>(0555));
         },
         "locked/out.las", "", merged_into("locked/out.las")},
        {"in a locked folder a new output is refused", false,
         [](P &t) {
             t.folder("locked");
             fs::permissions(t.work / "locked", static_cast<fs::perms>(0555));
         },
         "locked/out.las", kCannotOpen, unchanged},
        {"in a locked folder a read-only output is refused", false,
         [](P &t) {
             t.folder("locked");
             t.file("locked/out.las", t.earlier, 0444);
             fs::permissions(t.work / "locked", static_cast<fs::perms>(0555));
         },
         "locked/out.las", kCannotOpen, unchanged},
        {"in a locked folder a failed merge leaves the output empty", false,
         [](P &t) {
             t.folder("locked");
             t.file("locked/out.las", t.earlier, 0640);
             fs::permissions(t.work / "locked", static_cast<fs::perms>(0555));
         },
         "locked/out.las",
         "\nFailed to write %s: File too large\n\nOutput file %s was not written; it is left empty\n",
         [](P &, Snapshot &s) { s["locked/out.las"].bytes.clear(); }, 022, 300},
        {"a folder is refused", false, [](P &t) { t.folder("out.las"); }, "out.las", kCannotOpen, unchanged},
        {"a replaced output keeps its file flags (chattr +dAs)", false,
         [](P &t) {
             t.file("out.las", t.earlier, 0640);
             t.replaced_inode = status_of(t.work / "out.las").st_ino;
             if (const int err = set_file_flags(t.work / "out.las", kNoDumpNoAtimeSecureDeletion))
                 t.left_out = std::string("this file system keeps no such flags: ") + std::strerror(err);
         },
         "out.las", "", merged_into("out.las"), 022, -1,
         [](P &t) {
             EXPECT_EQ(file_flags(t.work / "out.las") & kNoDumpNoAtimeSecureDeletion, kNoDumpNoAtimeSecureDeletion);
             EXPECT_NE(status_of(t.work / "out.las").st_ino, t.replaced_inode) << "replaced, not written in place";
         }},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_another_user && !running_as_root()) {
            std::cout << "[   NOTE   ] left out, needs root to make another user's file: " << c.what << "\n";
            continue;
        }
        clear_work();
        OutputProtections &t = *this;
        c.prepare(t);
        if (!left_out.empty()) {
            std::cout << "[   NOTE   ] left out, " << left_out << ": " << c.what << "\n";
            left_out.clear();
            continue;
        }
        const Snapshot before = snapshot(work);
        Snapshot expected = before;
        c.expect(t, expected);

        Limits limits;
        limits.cwd = work.string();
        limits.file_size_limit = c.file_size_limit;
        limits.umask = static_cast<int>(c.umask);
        const RunResult r = run_limited(as_ordinary_user({zandrel_exe(), "list.txt", c.output}), limits);
        EXPECT_EQ(r.signal, 0);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
        } else {
            EXPECT_EQ(r.status, 255);
            const std::string message = with_name(c.message, c.output);
            EXPECT_TRUE(ends_with(r.out, message)) << r.out << "\nexpected it to end with\n" << message;
        }
        const Snapshot after = snapshot(work);
        expect_no_temporary_file(after);
        EXPECT_TRUE(after == expected) << differences(expected, after);
        if (c.check) c.check(t);
    }
}

// Run as root, a replaced output keeps another user's owner and group.
TEST_F(OutputProtections, RootKeepsTheOwnerAndGroupOfAReplacedOutput) {
    if (!running_as_root()) GTEST_SKIP() << "only root may give a file to another user";
    file("out.las", earlier, 0640, 12345);
    ASSERT_EQ(::chown((work / "out.las").c_str(), 12345, 23456), 0);
    const struct stat old_st = status_of(work / "out.las");
    Snapshot expected = snapshot(work);
    expected["out.las"].bytes = merged;
    const RunResult r = run({zandrel_exe(), "list.txt", "out.las"}, work.string());
    EXPECT_EQ(r.status, 0) << r.out;
    const Snapshot after = snapshot(work);
    EXPECT_TRUE(after == expected) << differences(expected, after);
    const struct stat new_st = status_of(work / "out.las");
    EXPECT_NE(new_st.st_ino, old_st.st_ino) << "replaced, not written in place";
}

// Extended attributes, an access control list among them, go with a
// replaced output.
TEST_F(OutputProtections, ExtendedAttributesAndTheAclAreKept) {
    file("out.las", earlier, 0640);
    const std::string out = (work / "out.las").string();
    const std::string note = "survey 2026, block 7";
    if (::setxattr(out.c_str(), "user.zandrel.note", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    const Bytes acl = kUser4242MayRead;
    if (::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    const struct stat old_st = status_of(out);

    const RunResult r = run(as_ordinary_user({zandrel_exe(), "list.txt", "out.las"}), work.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(out), merged);
    const struct stat new_st = status_of(out);
    EXPECT_NE(new_st.st_ino, old_st.st_ino) << "replaced, not written in place";
    EXPECT_EQ(new_st.st_mode & 07777, 0640u);
    auto attribute = [&](const char *name) {
        std::string value(256, '\0');
        const ssize_t n = ::getxattr(out.c_str(), name, value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    EXPECT_EQ(attribute("user.zandrel.note"), note);
    EXPECT_EQ(attribute("system.posix_acl_access"), std::string(acl.begin(), acl.end()));
}

// Where the module cannot carry a file's extended attributes and ACL (a
// POSIX system other than Linux, built here from the same sources with
// KELVANE_PLAIN_POSIX), an existing output is written in place rather than
// replaced by a file without them, and emptied if that merge fails; a new
// output is still made beside its name and renamed when complete.
TEST_F(OutputProtections, WhereAttributesCannotBeCarriedAnExistingOutputIsWrittenInPlace) {
    struct Case {
        const char *what;
        std::string program;
        bool existing;
        bool in_place;                 // the old output's inode is kept
        long long file_size_limit;     // -1 for none
        std::string message;           // the end of standard output of a failed run
    };
    const std::string plain = ZANDREL_PLAIN_POSIX_EXE;
    const std::vector<Case> cases = {
        {"Linux calls, an existing output is replaced", zandrel_exe(), true, false, -1, ""},
        {"plain POSIX, an existing output is written in place", plain, true, true, -1, ""},
        {"plain POSIX, a new output", plain, false, false, -1, ""},
        {"plain POSIX, a failed merge leaves the output empty", plain, true, true, 300,
         "\nFailed to write out.las: File too large\n\nOutput file out.las was not written; it is left empty\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_work();
        if (c.existing) file("out.las", earlier, 0640);
        Snapshot expected = snapshot(work);
        const ino_t old_inode = c.existing ? status_of(work / "out.las").st_ino : 0;
        if (!c.message.empty())
            expected["out.las"].bytes.clear();
        else if (c.existing)
            expected["out.las"].bytes = merged;
        else
            expected["out.las"] = created(0644);

        merge_as_ordinary_user(c.program, "out.las", c.file_size_limit, c.message);
        const Snapshot after = snapshot(work);
        expect_no_temporary_file(after);
        EXPECT_TRUE(after == expected) << differences(expected, after);
        if (c.existing) {
            EXPECT_EQ(status_of(work / "out.las").st_ino == old_inode, c.in_place);
        }
    }
}

// The output's name is walked with Linux's own calls (each name opened
// once, for reference only) and, in the build for other POSIX systems, the
// portable way (a link's text read by name, a folder opened without
// following it): both follow every link from its own folder, through
// folders, chains and "..", to the same file, and refuse the same names.
// The names stay within the work folder: the portable walk opens each
// folder it passes for reading where the system has no O_SEARCH, so it
// cannot pass the scratch folder above, which the merging user may search
// but not list.
TEST_F(OutputProtections, BothWalksOfTheOutputsNameFollowLinksAlike) {
    using P = OutputProtections;
    struct Case {
        const char *what;
        std::function<void(P &)> prepare;
        std::string output;
        std::string written;  // the file that receives the merge; empty where the run is refused
        bool existing;        // written is a file already (mode 0640), not a new one
    };
    const std::vector<Case> cases = {
        {"a link to nothing creates its target",
         [](P &t) {
             t.folder("elsewhere");
             t.link("elsewhere/target.las", "out.las");
         },
         "out.las", "elsewhere/target.las", false},
        {"a relative link is taken from its own folder",
         [](P &t) {
             t.folder("sub");
             t.folder("elsewhere");
             t.link("../elsewhere/target.las", "sub/out.las");
         },
         "sub/out.las", "elsewhere/target.las", false},
        {"a link to a folder on the way",
         [](P &t) {
             t.folder("elsewhere");
             t.link("elsewhere", "via");
         },
         "via/out.las", "elsewhere/out.las", false},
        {"a chain of links through .. to a file",
         [](P &t) {
             t.folder("sub");
             t.file("target.las", t.earlier, 0640);
             t.link("sub/../second.las", "out.las");
             t.link("./target.las", "second.las");
         },
         "out.las", "target.las", true},
        {"a link to a folder that does not exist is refused", [](P &t) { t.link("nowhere/t.las", "out.las"); },
         "out.las", "", false},
        {"a folder is refused", [](P &t) { t.folder("out.las"); }, "out.las", "", false},
        {"a file on the way is refused", [](P &t) { t.file("plain.las", t.earlier, 0640); }, "plain.las/out.las", "",
         false},
        {"a loop of links is refused",
         [](P &t) {
             t.link("loop2.las", "loop1.las");
             t.link("loop1.las", "loop2.las");
         },
         "loop1.las", "", false},
    };
    const std::vector<std::pair<const char *, std::string>> programs = {{"Linux's own calls", zandrel_exe()},
                                                                        {"plain POSIX", ZANDREL_PLAIN_POSIX_EXE}};
    for (const auto &[walk, program] : programs) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(walk) + ", " + c.what);
            clear_work();
            c.prepare(*this);
            Snapshot expected = snapshot(work);
            if (c.existing)
                expected[c.written].bytes = merged;
            else if (!c.written.empty())
                expected[c.written] = created(0644);

            Limits limits;
            limits.cwd = work.string();
            limits.umask = 022;
            const RunResult r = run_limited(as_ordinary_user({program, "list.txt", c.output}), limits);
            EXPECT_EQ(r.signal, 0);
            if (c.written.empty()) {
                EXPECT_EQ(r.status, 255);
                const std::string message = with_name(kCannotOpen, c.output);
                EXPECT_TRUE(ends_with(r.out, message)) << r.out << "\nexpected it to end with\n" << message;
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
            }
            const Snapshot after = snapshot(work);
            expect_no_temporary_file(after);
            EXPECT_TRUE(after == expected) << differences(expected, after);
        }
    }
}

// A folder of the file system's own making that keeps its names (chattr
// +a, which only root may set): the folder takes new files but refuses to
// rename or remove any, so the output is written in place (its inode kept,
// emptied if the merge fails) and a new one is made under its own name;
// nothing else is left there, where it could never be removed.
TEST_F(OutputProtections, InAnAppendOnlyFolderTheOutputIsWrittenInPlace) {
    if (!running_as_root()) GTEST_SKIP() << "only root may make a folder append-only";
    struct Case {
        const char *what;
        bool existing;
        long long file_size_limit;  // -1 for none
        std::string message;        // the end of standard output of a failed run
    };
    const std::vector<Case> cases = {
        {"an existing output", true, -1, ""},
        {"a new output", false, -1, ""},
        {"a failed merge into an existing output", true, 300,
         "\nFailed to write ao/out.las: File too large\n\nOutput file ao/out.las was not written; it is left empty\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_work();
        folder("ao");
        if (c.existing) file("ao/out.las", earlier, 0640);
        const fs::path ao = work / "ao";
        // The flag is taken off again whatever happens, so that the
        // folder can be cleared.
        struct AppendOnly {
            int fd;
            explicit AppendOnly(const fs::path &folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {}
            bool set(bool on) const {
                int flags = 0;
                if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
                flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
                return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ~AppendOnly() {
                set(false);
                ::close(fd);
            }
        } append_only(ao);
        if (!append_only.set(true)) GTEST_SKIP() << "this file system keeps no append-only flag: " << std::strerror(errno);
        Snapshot expected = snapshot(work);
        const ino_t old_inode = c.existing ? status_of(ao / "out.las").st_ino : 0;
        if (!c.existing) expected["ao/out.las"] = created(0644);
        expected["ao/out.las"].bytes = c.message.empty() ? merged : Bytes{};

        merge_as_ordinary_user(zandrel_exe(), "ao/out.las", c.file_size_limit, c.message);
        const Snapshot after = snapshot(work);
        expect_no_temporary_file(after);
        EXPECT_TRUE(after == expected) << differences(expected, after);
        if (c.existing) {
            EXPECT_EQ(status_of(ao / "out.las").st_ino, old_inode) << "written in place";
        }
    }
}

// An output that is a FIFO is written through, as a plain open writes to
// it: the reader receives the whole merge.
TEST_F(OutputProtections, AFifoOutputReceivesTheMerge) {
    const std::string fifo = (work / "out.las").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        unsigned char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.insert(received.end(), buf, buf + n);
        ::close(fd);
    });
    const RunResult r = run({zandrel_exe(), "list.txt", "out.las"}, work.string());
    // Should the run have ended before opening the FIFO, a writer's open
    // and close releases the reader.
    const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(received, merged);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// An interrupted run undoes its output: the new file is removed and the old
// output stays; an output written in place is emptied.
TEST_F(OutputProtections, AnInterruptedRunUndoesItsOutput) {
    struct Case {
        const char *what;
        std::string output;
        bool locked;
    };
    for (const Case &c : {Case{"replacing", "out.las", false}, Case{"in place", "locked/out.las", true}}) {
        SCOPED_TRACE(c.what);
        folder("locked");
        file(c.output, earlier, 0640);
        if (c.locked) fs::permissions(work / "locked", static_cast<fs::perms>(0555));
        Snapshot expected = snapshot(work);
        if (c.locked) expected[c.output].bytes.clear();
        // The copy's opening of the list comes after the output is open.
        Limits limits = interposed({"ZFAULT_LIST=list.txt", "ZFAULT_AT=4", "ZFAULT_ACTION=signal",
                                    "ZFAULT_FILE=list.txt", "ZFAULT_ARG=" + std::to_string(SIGTERM)});
        limits.cwd = work.string();
        const RunResult r = run_limited(as_ordinary_user({zandrel_exe(), "list.txt", c.output}), limits);
        EXPECT_EQ(r.signal, SIGTERM);
        const Snapshot after = snapshot(work);
        expect_no_temporary_file(after);
        EXPECT_TRUE(after == expected) << differences(expected, after);
        clear_work();
    }
}

// How a failure case starts the merge.
enum class Launch {
    Plain,
    OutputClosed,    // standard output closed (>&-)
    StreamsClosed,   // standard input, output and error closed
    ReaderGoesAt100  // standard output into a pipe read for 100 bytes, then closed (| head -c 100)
};

struct FailureCase {
    const char *what;
    std::function<void(OutputProtections &)> prepare;
    std::string output;
    std::vector<std::string> faults;  // the interposer's settings, none for a plain run
    Launch launch;
    int signal;           // the signal that ends the run, or 0
    int status;           // the exit status when no signal ends it
    std::string message;  // the end of standard output
    std::function<void(OutputProtections &, Snapshot &)> expect;  // the work folder afterwards
    std::vector<int> ignored = {};  // signals ignored when the run starts
};

// Whatever fails, an existing output is left exactly as it was or replaced
// by the whole merge, nothing is left beside it, and the run says so by its
// status, its signal and its message. Signals come during the copy, at an
// exact read of the second input (b.las) or, for SIGPIPE, once the reader of
// standard output has gone.
TEST_F(OutputProtections, FailuresLeaveTheOldOutputOrTheWholeMerge) {
    using P = OutputProtections;
    const auto existing = [](P &t) { t.file("out.las", t.earlier, 0640); };
    const auto locked = [](P &t) {
        t.folder("locked");
        t.file("locked/out.las", t.earlier, 0640);
        fs::permissions(t.work / "locked", static_cast<fs::perms>(0555));
    };
    const auto nothing = [](P &) {};
    const auto kept_folder = [](P &t) { t.folder("ao"); };
    const auto keeping = [](P &t) {
        t.folder("ao");
        t.file("ao/out.las", t.earlier, 0640);
    };
    const auto merged_into = [](const std::string &name) {
        return [name](P &t, Snapshot &s) { s[name].bytes = t.merged; };
    };
    const auto created = [](P &t, Snapshot &s) { s["out.las"] = t.created(0644); };
    const auto unchanged = [](P &, Snapshot &) {};
    const auto emptied = [](P &, Snapshot &s) { s["locked/out.las"].bytes.clear(); };
    const auto at_b = [](int signal_number, std::vector<std::string> more = {}) {
        std::vector<std::string> settings = {"ZFAULT_LIST=list.txt", "ZFAULT_AT=4", "ZFAULT_READ_FILE=b.las",
                                             "ZFAULT_READ_AT=1", "ZFAULT_READ_ACTION=signal",
                                             "ZFAULT_READ_ARG=" + std::to_string(signal_number)};
        settings.insert(settings.end(), more.begin(), more.end());
        return settings;
    };
    const std::vector<std::string> reader_gone = {"ZFAULT_LIST=list.txt", "ZFAULT_AT=4", "ZFAULT_READ_FILE=a.las",
                                                  "ZFAULT_READ_AT=1", "ZFAULT_READ_ACTION=reader-gone"};
    std::vector<std::string> reader_gone_named = reader_gone;
    reader_gone_named.push_back("ZFAULT_NO_TMPFILE=1");
    const std::string no_replacement = "\nCannot create a replacement for out.las: %s; the existing file is left as it was\n";
    const std::string left_empty = "\nOutput file locked/out.las was not written; it is left empty\n";
    const std::string whole = "\nOutput file out.las holds the whole merge\n";
    const std::string left_empty_as = "\nOutput file %s was not written; it is left empty\n";
    const Launch plain = Launch::Plain, closed = Launch::OutputClosed, head = Launch::ReaderGoesAt100;
    std::vector<FailureCase> cases = {
        {"closed standard output, a new output", nothing, "out.las", {}, closed, 0, 0, "", created},
        {"closed standard output, a replaced output", existing, "out.las", {}, closed, 0, 0, "",
         merged_into("out.las")},
        {"closed standard output, an output written in place", locked, "locked/out.las", {}, closed, 0, 0, "",
         merged_into("locked/out.las")},
        {"closed standard input, output and error", existing, "out.las", {}, Launch::StreamsClosed, 0, 0, "",
         merged_into("out.las")},
        // Where the streams are not opened again, the old output itself
        // takes descriptor 1 and the messages land in it.
        {"closed standard input, output and error, an output written in place", locked, "locked/out.las", {},
         Launch::StreamsClosed, 0, 0, "", merged_into("locked/out.las")},
        {"no inode left for the replacement", existing, "out.las", {"ZFAULT_CREATE_ERROR=ENOSPC"}, plain, 0, 255,
         with_name(no_replacement, "No space left on device"), unchanged},
        {"the quota reached", existing, "out.las", {"ZFAULT_CREATE_ERROR=EDQUOT"}, plain, 0, 255,
         with_name(no_replacement, "Disk quota exceeded"), unchanged},
        {"every name taken", existing, "out.las", {"ZFAULT_NO_TMPFILE=1", "ZFAULT_CREATE_ERROR=EEXIST"}, plain, 0,
         255, with_name(no_replacement, "File exists"), unchanged},
        {"no inode left for a new output", nothing, "out.las", {"ZFAULT_CREATE_ERROR=ENOSPC"}, plain, 0, 255,
         with_name(kCannotOpen, "out.las"), unchanged},
        {"SIGPIPE, an unnamed replacement", existing, "out.las", reader_gone, head, SIGPIPE, -1, "", unchanged},
        {"SIGPIPE, a named replacement", existing, "out.las", reader_gone_named, head, SIGPIPE, -1, "", unchanged},
        {"SIGPIPE, an output written in place", locked, "locked/out.las", reader_gone, head, SIGPIPE, -1, "",
         emptied},
        {"SIGALRM, a named replacement", existing, "out.las", at_b(SIGALRM, {"ZFAULT_NO_TMPFILE=1"}), plain,
         SIGALRM, -1, "", unchanged},
        {"SIGUSR1, a named replacement", existing, "out.las", at_b(SIGUSR1, {"ZFAULT_NO_TMPFILE=1"}), plain,
         SIGUSR1, -1, "", unchanged},
        {"SIGUSR1, a new output", nothing, "out.las", at_b(SIGUSR1), plain, SIGUSR1, -1, "", unchanged},
        {"SIGTERM, an unnamed replacement", existing, "out.las", at_b(SIGTERM), plain, SIGTERM, -1, "", unchanged},
        {"SIGTERM once a named replacement is made", existing, "out.las",
         {"ZFAULT_NO_TMPFILE=1", "ZFAULT_SIGNAL_AFTER=create", "ZFAULT_SIGNAL=" + std::to_string(SIGTERM)}, plain,
         SIGTERM, -1, "", unchanged},
        // Once the complete replacement is named, a signal waits until it
        // has replaced the output and the folder is synced.
        {"SIGTERM once the replacement is linked under its own name", existing, "out.las",
         {"ZFAULT_SIGNAL_AFTER=link", "ZFAULT_SIGNAL=" + std::to_string(SIGTERM)}, plain, SIGTERM, -1, whole,
         merged_into("out.las")},
        {"SIGTERM once the replacement is renamed over the output", existing, "out.las",
         {"ZFAULT_SIGNAL_AFTER=rename", "ZFAULT_SIGNAL=" + std::to_string(SIGTERM)}, plain, SIGTERM, -1, whole,
         merged_into("out.las")},
        {"SIGTERM during the folder's sync", existing, "out.las",
         {"ZFAULT_SIGNAL_AFTER=folder-sync", "ZFAULT_SIGNAL=" + std::to_string(SIGTERM)}, plain, SIGTERM, -1, whole,
         merged_into("out.las")},
        {"the folder's sync fails after the rename", existing, "out.las", {"ZFAULT_FOLDER_SYNC_ERROR=EIO"}, plain, 0, 0,
         "\nWARNING: Output file out.las holds the whole merge, but its folder could not be synced: Input/output "
         "error; a power cut may bring back the old file\n",
         merged_into("out.las")},
        {"SIGTERM during a folder's sync that fails", existing, "out.las",
         {"ZFAULT_FOLDER_SYNC_ERROR=EIO", "ZFAULT_SIGNAL_AFTER=folder-sync",
          "ZFAULT_SIGNAL=" + std::to_string(SIGTERM)},
         plain, SIGTERM, -1,
         "\nOutput file out.las holds the whole merge, but its folder could not be synced: a power cut may bring "
         "back the old file\n",
         merged_into("out.las")},
        {"every name taken for an unnamed replacement", existing, "out.las", {"ZFAULT_LINK_ERROR=EEXIST"}, plain, 0,
         255, with_name(no_replacement, "File exists"), unchanged},
        // A folder that refuses renames and removals (append-only) would
        // keep any replacement for good: the output is written in place.
        {"an append-only folder, an existing output", keeping, "ao/out.las", {"ZFAULT_APPEND_ONLY=ao"}, plain, 0, 0,
         "", merged_into("ao/out.las")},
        {"an append-only folder, a new output", kept_folder, "ao/out.las", {"ZFAULT_APPEND_ONLY=ao"}, plain, 0, 0,
         "", [](P &t, Snapshot &s) { s["ao/out.las"] = t.created(0644); }},
        {"an append-only folder, a failed merge into an existing output", keeping, "ao/out.las",
         {"ZFAULT_APPEND_ONLY=ao", "ZFAULT_LIST=list.txt", "ZFAULT_AT=4", "ZFAULT_READ_FILE=b.las",
          "ZFAULT_READ_AT=1", "ZFAULT_READ_ACTION=fail"},
         plain, 0, 255, "\nFailed to read b.las: Input/output error\n" + with_name(left_empty_as, "ao/out.las"),
         [](P &, Snapshot &s) { s["ao/out.las"].bytes.clear(); }},
        {"an append-only folder, a failed merge into a new output", kept_folder, "ao/out.las",
         {"ZFAULT_APPEND_ONLY=ao", "ZFAULT_LIST=list.txt", "ZFAULT_AT=4", "ZFAULT_READ_FILE=b.las",
          "ZFAULT_READ_AT=1", "ZFAULT_READ_ACTION=fail"},
         plain, 0, 255, "\nFailed to read b.las: Input/output error\n" + with_name(left_empty_as, "ao/out.las"),
         [](P &t, Snapshot &s) {
             s["ao/out.las"] = t.created(0644);
             s["ao/out.las"].bytes.clear();
         }},
        {"an append-only folder, SIGTERM", keeping, "ao/out.las", at_b(SIGTERM, {"ZFAULT_APPEND_ONLY=ao"}), plain,
         SIGTERM, -1, with_name(left_empty_as, "ao/out.las"), [](P &, Snapshot &s) { s["ao/out.las"].bytes.clear(); }},
        {"SIGTERM, an output written in place", locked, "locked/out.las", at_b(SIGTERM), plain, SIGTERM, -1,
         left_empty, emptied},
        // The folder is held from the start: the link to it, changed
        // during the run, leads neither the replacement nor its rename
        // into the other folder and its read-only output.
        {"the link to the output's folder changed during the run",
         [](P &t) {
             t.folder("first");
             t.folder("second");
             t.file("first/out.las", t.earlier, 0640);
             t.file("second/out.las", t.earlier, 0444);
             t.link("first", "d");
             t.link("second", "e");
         },
         "d/out.las", {"ZFAULT_LIST=list.txt", "ZFAULT_AT=4", "ZFAULT_ACTION=rename", "ZFAULT_FILE=d", "ZFAULT_ARG=e"},
         plain, 0, 0, "",
         [](P &t, Snapshot &s) {
             s["first/out.las"].bytes = t.merged;
             s["d"] = s["e"];
             s.erase("e");
         }},
        {"SIGHUP ignored at start", existing, "out.las", at_b(SIGHUP), plain, 0, 0, "", merged_into("out.las"),
         {SIGHUP}},
        {"SIGINT ignored at start, in place", locked, "locked/out.las", at_b(SIGINT), plain, 0, 0, "",
         merged_into("locked/out.las"), {SIGINT}},
    };
    // The signals that the C library keeps for itself (32 and 33 in glibc,
    // below SIGRTMIN) may not be handled: they are held, and the run goes
    // on to the end instead of leaving a half output.
    std::vector<std::string> library_signal_cases;  // the cases' descriptions, made before any is pointed to
    for (int n = 32; n < SIGRTMIN; ++n) {
        library_signal_cases.push_back("signal " + std::to_string(n) + " of the C library, an output written in place");
        library_signal_cases.push_back("signal " + std::to_string(n) + " of the C library, a named replacement");
    }
    for (int n = 32; n < SIGRTMIN; ++n) {
        const std::size_t k = 2 * static_cast<std::size_t>(n - 32);
        cases.push_back({library_signal_cases[k].c_str(), locked, "locked/out.las", at_b(n), plain, 0, 0, "",
                         merged_into("locked/out.las")});
        cases.push_back({library_signal_cases[k + 1].c_str(), existing, "out.las", at_b(n, {"ZFAULT_NO_TMPFILE=1"}),
                         plain, 0, 0, "", merged_into("out.las")});
    }
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        clear_work();
        OutputProtections &t = *this;
        c.prepare(t);
        Snapshot expected = snapshot(work);
        c.expect(t, expected);

        Limits limits = c.faults.empty() ? Limits{} : interposed(c.faults);
        limits.cwd = work.string();
        limits.umask = 022;
        limits.in_child = [&c] {
            for (int signal_number : c.ignored) std::signal(signal_number, SIG_IGN);
            if (c.launch == Launch::OutputClosed) ::close(1);
            if (c.launch == Launch::StreamsClosed)
                for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        };
        const std::vector<std::string> argv = as_ordinary_user({zandrel_exe(), "list.txt", c.output});
        const RunResult r = c.launch == Launch::ReaderGoesAt100 ? run_read_closing(argv, limits, 100)
                                                                : run_limited(argv, limits);
        EXPECT_EQ(r.signal, c.signal);
        if (c.signal == 0) {
            EXPECT_EQ(r.status, c.status) << r.out;
        }
        EXPECT_TRUE(ends_with(r.out, c.message)) << r.out << "\nexpected it to end with\n" << c.message;
        if (c.launch == Launch::ReaderGoesAt100) {
            EXPECT_EQ(r.out.size(), 100u);
        }
        if (c.launch == Launch::OutputClosed || c.launch == Launch::StreamsClosed) {
            EXPECT_EQ(r.out, "");
        }
        const Snapshot after = snapshot(work);
        expect_no_temporary_file(after);
        EXPECT_TRUE(after == expected) << differences(expected, after);
    }
}

// The lines of the interposer's trace.
std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> lines;
    const Bytes bytes = read_file(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_replacement_name(const std::string &name) {
    if (name.size() != 9 + 12 + 4 || name.rfind(".zandrel-", 0) != 0 || !ends_with(name, ".tmp")) return false;
    return std::all_of(name.begin() + 9, name.end() - 4,
                       [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); });
}

// A merge of list.txt into out (below the work folder) as the ordinary
// user, the output path's calls traced by the fault interposer, unnamed
// where the system makes an unnamed replacement: the calls in order and the
// replacement's name, taken from the rename that gives it the output's.
struct TracedMerge {
    std::vector<std::string> calls;
    std::string name;
};
TracedMerge traced_merge(const fs::path &work, const fs::path &trace, const std::string &out, bool unnamed) {
    write_file(trace.string(), {});
    fs::permissions(trace, static_cast<fs::perms>(0666));
    std::vector<std::string> settings = {"ZFAULT_TRACE=" + trace.string()};
    if (!unnamed) settings.push_back("ZFAULT_NO_TMPFILE=1");
    Limits limits = interposed(settings);
    limits.cwd = work.string();
    const RunResult r = run_limited(as_ordinary_user({zandrel_exe(), "list.txt", out}), limits);
    EXPECT_EQ(r.status, 0) << r.out;
    TracedMerge t{lines_of(trace.string()), {}};
    for (const std::string &call : t.calls)
        if (call.rfind("rename ", 0) == 0) t.name = call.substr(7, call.find(' ', 7) - 7);
    EXPECT_TRUE(is_replacement_name(t.name)) << t.name;
    return t;
}

// The calls as made: a replacement is synced before it takes an existing
// output's name and the folder after; a new output is not synced (as cp).
TEST_F(OutputProtections, AReplacementIsSyncedBeforeItTakesTheNameAndTheFolderAfter) {
    const std::string trace = (dir.path() / "trace").string();
    struct stat folder_st;
    ASSERT_EQ(::stat(work.c_str(), &folder_st), 0);
    for (bool replacing : {true, false}) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(replacing ? "replacing" : "a new output") + (unnamed ? ", unnamed" : ", named"));
            clear_work();
            if (replacing) file("out.las", earlier, 0640);
            const auto [calls, name] = traced_merge(work, trace, "out.las", unnamed);
            EXPECT_EQ(read_file((work / "out.las").string()), merged);
            struct stat out_st;
            ASSERT_EQ(::stat((work / "out.las").c_str(), &out_st), 0);
            std::vector<std::string> want;
            if (replacing) want.push_back("fsync file " + std::to_string(out_st.st_ino));
            if (unnamed) want.push_back("link " + name);
            want.push_back("rename " + name + " out.las");
            if (replacing) want.push_back("fsync folder " + std::to_string(folder_st.st_ino));
            EXPECT_EQ(calls, want);
        }
    }
}

// A folder that this user may write but not list (0333) cannot be opened
// to be synced, as the system opens folders for reading only: once the
// replacement has the output's name, the file system that holds the folder
// is synced through it instead.
TEST_F(OutputProtections, AFolderThatMayNotBeListedIsSyncedThroughItsFileSystem) {
    const std::string trace = (dir.path() / "trace").string();
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        clear_work();
        folder("hidden");
        file("hidden/out.las", earlier, 0640);
        fs::permissions(work / "hidden", static_cast<fs::perms>(0333));
        struct stat folder_st;
        ASSERT_EQ(::stat((work / "hidden").c_str(), &folder_st), 0);
        const auto [calls, name] = traced_merge(work, trace, "hidden/out.las", unnamed);
        EXPECT_EQ(read_file((work / "hidden/out.las").string()), merged);
        struct stat out_st;
        ASSERT_EQ(::stat((work / "hidden/out.las").c_str(), &out_st), 0);
        std::vector<std::string> want = {"fsync file " + std::to_string(out_st.st_ino)};
        if (unnamed) want.push_back("link " + name);
        want.push_back("rename " + name + " out.las");
        want.push_back("fsync folder " + std::to_string(folder_st.st_ino));
        want.push_back("syncfs " + std::to_string(out_st.st_ino));
        EXPECT_EQ(calls, want);
    }
}

// The replacement's ACL is the old file's, not the one the folder's
// default ACL would give a new file: a user whom the old output kept out
// is kept out of the new one.
TEST_F(OutputProtections, TheReplacementCarriesTheOldAclNotTheFoldersDefault) {
    folder("shared");
    // New files in the folder would let user 4242 read and write them.
    const Bytes default_acl =
        posix_acl({{0x01, 6, kNoId}, {0x02, 6, 4242}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
    if (::setxattr((work / "shared").c_str(), "system.posix_acl_default", default_acl.data(), default_acl.size(), 0) !=
        0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    const std::string out = (work / "shared/out.las").string();
    const auto acl_of = [](const std::string &path) {
        Bytes value(256);
        const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    for (bool old_has_acl : {false, true}) {
        SCOPED_TRACE(old_has_acl ? "the old output has an ACL" : "the old output has none");
        std::error_code ec;
        fs::remove(out, ec);
        file("shared/out.las", earlier, 0640);
        // A file written by a program inherits the default ACL: the old
        // output is given its own, or none.
        ::removexattr(out.c_str(), "system.posix_acl_access");
        if (old_has_acl) {
            ASSERT_EQ(::setxattr(out.c_str(), "system.posix_acl_access", kUser4242MayRead.data(),
                                 kUser4242MayRead.size(), 0),
                      0);
        }
        fs::permissions(out, static_cast<fs::perms>(0640));
        const Bytes old_acl = acl_of(out);
        ASSERT_EQ(old_acl, old_has_acl ? kUser4242MayRead : Bytes{});
        const struct stat old_st = status_of(out);

        const RunResult r = run(as_ordinary_user({zandrel_exe(), "list.txt", "shared/out.las"}), work.string());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(out), merged);
        const struct stat new_st = status_of(out);
        EXPECT_NE(new_st.st_ino, old_st.st_ino) << "replaced, not written in place";
        EXPECT_EQ(new_st.st_mode & 07777, 0640u);
        EXPECT_EQ(acl_of(out), old_acl);
    }
}

// In a shared sticky folder (as /tmp) another user (nobody) takes names
// beside the output before the merge starts: the names that a replacement
// of a predictable name would have used, as symbolic links to a file of the
// merging user. Neither root's merge nor a third user's cares: the output
// is replaced, and every name taken and the file they lead to stay as they
// were.
TEST_F(OutputProtections, NamesTakenInAStickyFolderByAnotherUserDoNotMatter) {
    if (!running_as_root()) GTEST_SKIP() << "three users are needed: root, nobody and a third";
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, static_cast<fs::perms>(01777));
    constexpr unsigned kThirdUser = 23456;
    for (unsigned user : {0u, kThirdUser}) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE("merging user " + std::to_string(user) + (unnamed ? ", unnamed" : ", named"));
            for (const auto &e : fs::directory_iterator(shared)) fs::remove(e.path());
            for (const char *name : {"out.las", "victim.las"}) {
                const fs::path p = shared / name;
                write_file(p.string(), earlier);
                ASSERT_EQ(::chown(p.c_str(), user, user), 0);
                fs::permissions(p, static_cast<fs::perms>(0644));
            }
            const Snapshot before = snapshot(shared);
            const struct stat old_st = status_of(shared / "out.las");

            // The names take the merge's process id, which is the child's
            // before the program starts.
            Limits limits = unnamed ? Limits{} : interposed({"ZFAULT_NO_TMPFILE=1"});
            limits.cwd = work.string();
            limits.in_child = [&shared] {
                const pid_t merge = ::getpid();
                const ChildResult squatter = in_child([&] {
                    become_ordinary_user();
                    for (int n = 0; n <= 1000; ++n) {
                        const std::string name = ".zandrel-" + std::to_string(merge) + "-" + std::to_string(n) + ".tmp";
                        if (::symlink("victim.las", (shared / name).c_str()) != 0) _exit(97);
                    }
                });
                if (!squatter.returned) _exit(95);
            };
            std::vector<std::string> argv = {zandrel_exe(), "list.txt", "../shared/out.las"};
            if (user != 0) argv = as_user(argv, user);
            const RunResult r = run_limited(argv, limits);
            const pid_t merge = r.pid;
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0) << r.out;

            Snapshot expected = before;
            expected["out.las"].bytes = merged;
            for (int n = 0; n <= 1000; ++n)
                expected[".zandrel-" + std::to_string(merge) + "-" + std::to_string(n) + ".tmp"] =
                    Entry{'l', Bytes{'v', 'i', 'c', 't', 'i', 'm', '.', 'l', 'a', 's'}, 0777, kNobody, kNobody};
            const Snapshot after = snapshot(shared);
            EXPECT_TRUE(after == expected) << differences(expected, after);
            const struct stat new_st = status_of(shared / "out.las");
            EXPECT_NE(new_st.st_ino, old_st.st_ino) << "replaced, not written in place";
        }
    }
}

// A symbolic link that another user planted in a shared sticky folder, as
// the output's name, leading to a file of the merging user: the system's
// rules for following links (fs.protected_symlinks) decide, as for a plain
// open for writing by the same user, which the test makes itself. Where
// they forbid following, the merge is refused and the file the link leads
// to keeps its bytes; where they allow it, the merge is written there.
TEST_F(OutputProtections, AnotherUsersLinkInAStickyFolderIsFollowedOnlyWhereAPlainOpenFollowsIt) {
    if (!running_as_root()) GTEST_SKIP() << "three users are needed: root, nobody and a third";
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, static_cast<fs::perms>(01777));
    constexpr unsigned kThirdUser = 23456;
    file("victim.las", earlier, 0644);
    const fs::path link = shared / "out.las";
    fs::create_symlink(work / "victim.las", link);
    ASSERT_EQ(::lchown(link.c_str(), kThirdUser, kThirdUser), 0);

    // A plain open for writing by the ordinary user, that neither creates
    // nor empties: 0 where it opens, 1 where the system refuses.
    const ChildResult probe = in_child([&] {
        become_ordinary_user();
        const int fd = ::open(link.c_str(), O_WRONLY | O_NOCTTY);
        _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 2);
    });
    ASSERT_TRUE(probe.status == 0 || probe.status == 1) << "the probe could not tell";
    const bool refused = probe.status == 1;
    SCOPED_TRACE(refused ? "the system refuses to follow the link" : "the system follows the link");

    const Snapshot before = snapshot(dir.path());
    const RunResult r = run(as_ordinary_user({zandrel_exe(), "list.txt", link.string()}), work.string());
    Snapshot expected = before;
    if (refused) {
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(ends_with(r.out, with_name(kCannotOpen, link.string()))) << r.out;
    } else {
        EXPECT_EQ(r.status, 0) << r.out;
        expected["w/victim.las"].bytes = merged;
    }
    const Snapshot after = snapshot(dir.path());
    expect_no_temporary_file(after);
    EXPECT_TRUE(after == expected) << differences(expected, after);
}

// Another user flips the output's name, in a sticky folder open to all,
// between a file of theirs and a link to a file of the merging user that
// they may not write, over and over while merges run one after another,
// on a system that guards links in sticky folders (fs.protected_symlinks,
// which the interposer reads as on whatever this machine's setting). The
// merge follows the link only where the system would: never, since the
// link belongs to neither the merging user nor the folder's owner. Whatever
// each run meets, the victim keeps its bytes, its inode and its mode, and
// nothing is left beside it or beside the output. The merging user is root,
// then nobody.
TEST_F(OutputProtections, ALinkFlippedByAnotherUserInAStickyFolderNeverLeadsTheMergeToItsTarget) {
    if (!running_as_root()) GTEST_SKIP() << "three users are needed: root, nobody and a third";
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, static_cast<fs::perms>(01777));
    constexpr unsigned kThirdUser = 23456;
    constexpr int kRuns = 200;
    for (unsigned merger : {0u, kNobody}) {
        SCOPED_TRACE("merging user " + std::to_string(merger));
        const unsigned attacker = merger == 0 ? kNobody : kThirdUser;
        for (const auto &e : fs::directory_iterator(shared)) fs::remove(e.path());
        const fs::path victim_folder = dir.path() / ("victim-" + std::to_string(merger));
        fs::create_directory(victim_folder);
        const fs::path victim = victim_folder / "precious.las";
        write_file(victim.string(), earlier);
        ASSERT_EQ(::chown(victim_folder.c_str(), merger, merger), 0);
        ASSERT_EQ(::chown(victim.c_str(), merger, merger), 0);
        fs::permissions(victim_folder, static_cast<fs::perms>(0700));
        fs::permissions(victim, static_cast<fs::perms>(0600));
        const Snapshot victim_before = snapshot(victim_folder);
        const ino_t victim_inode = status_of(victim).st_ino;

        // The flipper says when it has made the name once, and stops when
        // the test closes its end of the pipe.
        int ready[2], stop[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        const pid_t flipper = ::fork();
        ASSERT_GE(flipper, 0);
        if (flipper == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(attacker) != 0 || ::setuid(attacker) != 0) _exit(98);
            // A file of the attacker that anyone may write.
            ::umask(0);
            const std::string out = (shared / "out.las").string(), link = (shared / ".link").string(),
                              mine = (shared / ".mine").string();
            for (long flips = 0;; ++flips) {
                const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fd < 0 || ::close(fd) != 0 || ::rename(mine.c_str(), out.c_str()) != 0) _exit(97);
                if (flips == 0 && ::write(ready[1], "r", 1) != 1) _exit(96);
                if (::symlink(victim.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), out.c_str()) != 0) _exit(95);
                struct pollfd told = {stop[0], POLLIN, 0};
                if (::poll(&told, 1, 0) != 0) _exit(0);
            }
        }
        ::close(ready[1]);
        ::close(stop[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the flipper did not start";
        ::close(ready[0]);

        Limits limits = interposed({"ZFAULT_PROTECTED_SYMLINKS=1"});
        limits.cwd = work.string();
        std::vector<std::string> argv = {zandrel_exe(), "list.txt", "../shared/out.las"};
        if (merger != 0) argv = as_ordinary_user(argv);
        int merged_runs = 0, refused_runs = 0;
        for (int run = 0; run < kRuns && !HasFailure(); ++run) {
            const RunResult r = run_limited(argv, limits);
            EXPECT_EQ(r.signal, 0);
            if (r.status == 0) {
                ++merged_runs;
            } else {
                ++refused_runs;
                EXPECT_EQ(r.status, 255);
                EXPECT_TRUE(ends_with(r.out, with_name(kCannotOpen, "../shared/out.las"))) << r.out;
            }
            const Snapshot victim_after = snapshot(victim_folder);
            EXPECT_TRUE(victim_after == victim_before) << "run " << run << ": " << differences(victim_before, victim_after);
            EXPECT_EQ(status_of(victim).st_ino, victim_inode) << "run " << run << ": the victim was replaced";
        }
        ::close(stop[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(flipper, &status, 0), flipper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flipper failed: " << status;
        std::cout << "[   NOTE   ] merging user " << merger << ": " << merged_runs << " runs merged, " << refused_runs
                  << " refused\n";
        expect_no_temporary_file(snapshot(shared));
        expect_no_temporary_file(snapshot(victim_folder));
    }
}

// tilemap writes its map as the merge writes its output: a signal that
// ends it while the replacement has a name of its own (one made by name,
// as on file systems without unnamed files) removes it, and the old map
// stays as it was.
TEST_F(OutputProtections, AnInterruptedTilemapLeavesItsOldMapAndNoReplacement) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        clear_work();
        file("map.svg", earlier, 0644);
        const Snapshot before = snapshot(work);
        Limits limits = interposed({"ZFAULT_NO_TMPFILE=1", "ZFAULT_SIGNAL_AFTER=create",
                                    "ZFAULT_SIGNAL=" + std::to_string(signal_number)});
        limits.cwd = work.string();
        limits.in_child = [] { std::signal(SIGINT, SIG_DFL); };
        const RunResult r = run_limited(as_ordinary_user({TILEMAP_EXE, "list.txt", "--svg", "map.svg"}), limits);
        EXPECT_EQ(r.signal, signal_number) << r.out;
        const Snapshot after = snapshot(work);
        expect_no_temporary_file(after);
        EXPECT_TRUE(after == before) << differences(before, after);
    }
}

}  // namespace
