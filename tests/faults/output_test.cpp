// The output keeps the protections that a plain open for writing respects:
// an existing output that the user may not write is refused and left alone;
// a replaced output keeps its mode, owner, group and extended attributes; a
// symbolic link is kept and its target written; where no new file can be
// made beside the output, it is written in place, and emptied if the merge
// then fails. The permission cases run as an ordinary user (see
// fault_support.h), so that the system itself judges them.
#include "fault_support.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/xattr.h>

using namespace faults;

namespace {

const std::string kCannotOpen = "\nCannot open binary file %s for writing\n";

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
        merged = a.bytes();
        merged.insert(merged.end(), b.records.begin(), b.records.end());
        LAS12Header h = header_of(merged);
        h.NumberOfPointReturns = 20;
        for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] += b.header.NumberOfPointsByReturn[k];
        h.MinX = std::min(field(h.MinX), field(b.header.MinX)), h.MaxX = std::max(field(h.MaxX), field(b.header.MaxX));
        h.MinY = std::min(field(h.MinY), field(b.header.MinY)), h.MaxY = std::max(field(h.MaxY), field(b.header.MaxY));
        h.MinZ = std::min(field(h.MinZ), field(b.header.MinZ)), h.MaxZ = std::max(field(h.MaxZ), field(b.header.MaxZ));
        std::memcpy(merged.data(), &h, sizeof h);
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
            if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(e.path());
        }
    }

    // An entry that the ordinary user's merge creates.
    Entry created(unsigned mode) const { return Entry{'f', merged, mode, ordinary_uid(), ordinary_gid()}; }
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
    }
}

// Run as root, a replaced output keeps another user's owner and group.
TEST_F(OutputProtections, RootKeepsTheOwnerAndGroupOfAReplacedOutput) {
    if (!running_as_root()) GTEST_SKIP() << "only root may give a file to another user";
    file("out.las", earlier, 0640, 12345);
    ASSERT_EQ(::chown((work / "out.las").c_str(), 12345, 23456), 0);
    struct stat old_st;
    ASSERT_EQ(::stat((work / "out.las").c_str(), &old_st), 0);
    Snapshot expected = snapshot(work);
    expected["out.las"].bytes = merged;
    const RunResult r = run({zandrel_exe(), "list.txt", "out.las"}, work.string());
    EXPECT_EQ(r.status, 0) << r.out;
    const Snapshot after = snapshot(work);
    EXPECT_TRUE(after == expected) << differences(expected, after);
    struct stat new_st;
    ASSERT_EQ(::stat((work / "out.las").c_str(), &new_st), 0);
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
    // A POSIX ACL as the kernel stores it: version 2, then tag, permissions
    // and id of each entry; user 4242 may read.
    auto entry = [](Bytes &acl, std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        for (int k = 0; k < 2; ++k) acl.push_back(static_cast<unsigned char>(tag >> (8 * k)));
        for (int k = 0; k < 2; ++k) acl.push_back(static_cast<unsigned char>(perm >> (8 * k)));
        for (int k = 0; k < 4; ++k) acl.push_back(static_cast<unsigned char>(id >> (8 * k)));
    };
    Bytes acl = {2, 0, 0, 0};
    entry(acl, 0x01, 6, 0xFFFFFFFFu);  // owner rw
    entry(acl, 0x02, 4, 4242);         // user 4242 r
    entry(acl, 0x04, 4, 0xFFFFFFFFu);  // group r
    entry(acl, 0x10, 4, 0xFFFFFFFFu);  // mask r
    entry(acl, 0x20, 0, 0xFFFFFFFFu);  // others none
    if (::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    struct stat old_st;
    ASSERT_EQ(::stat(out.c_str(), &old_st), 0);

    const RunResult r = run(as_ordinary_user({zandrel_exe(), "list.txt", "out.las"}), work.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(out), merged);
    struct stat new_st;
    ASSERT_EQ(::stat(out.c_str(), &new_st), 0);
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

}  // namespace
