// LFileStream over real files: open modes, the system's error texts, transfers beyond one 64 KB
// piece, seeking and resizing.
#include "lfc/core/LException.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/system/SystemUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory in m_dir, so file names such as f.txt can be reused
// across tests without clashing.
class FileStreamTest : public ::testing::Test {
protected:
    lfc::test::TempDir m_dir{"lfc-file"};
};

// The LException text a failing call with that error number carries.
std::wstring TextOf(int error) {
    // Tests compare the whole exception message with this text, so a failing call must carry
    // exactly the system's wording for that error number.
    return std::wstring(SysErrorMessage(error));
}

// Runs f and returns the message of the LException it throws ("<none>" when it does not throw).
template <typename F>
std::wstring ThrownText(F f) {
    // Only LException is caught: any other exception escapes ThrownText and fails the test instead
    // of being read as a message.
    try {
        f();
    } catch (const LException& e) {
        return e.message();
    }
    return L"<none>";
}

TEST_F(FileStreamTest, OpenModes) {
    struct Case {
        const char* name;
        int mode;
        bool exists;
        int error; // 0: opens
        std::uint64_t size;
        bool readable;
        bool writable;
    } cases[] = {
        {"read shared", 0x40, true, 0, 5, true, false},
        {"read shared, missing", 0x40, false, ENOENT, 0, false, false},
        {"read and write", 2, true, 0, 5, true, true},
        {"read and write, missing", 2, false, ENOENT, 0, false, false},
        {"create truncates", 0x1001, true, 0, 0, false, true},
        {"create makes the file", 0x1001, false, 0, 0, false, true},
        {"create for update", fmCreate | fmReadWrite, true, 0, 0, true, true},
        {"create without truncating", fmCreate | fmNoTruncate | fmWrite, true, 0, 5, false, true},
        {"invalid access value", 3, true, EINVAL, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The error_code overload keeps removing an absent f.txt from throwing, so every case
        // starts from no file or a fresh 5-byte "hello".
        fs::remove(m_dir / "f.txt", ec);
        if (c.exists) {
            m_dir.Put("f.txt", "hello");
        }
        // A failing mode is checked both ways: the constructor throws with the system text, and
        // Open returns false and leaves Handle() at -1.
        if (c.error != 0) {
            EXPECT_EQ(ThrownText([&] { LFileStream f(m_dir.WidePathOf("f.txt"), c.mode); }), TextOf(c.error));
            LFileStream f;
            EXPECT_FALSE(f.Open(m_dir.WidePathOf("f.txt"), c.mode));
            EXPECT_EQ(f.Handle(), -1);
            continue;
        }
        LFileStream f(m_dir.WidePathOf("f.txt"), c.mode);
        EXPECT_GE(f.Handle(), 0);
        EXPECT_EQ(f.Size(), c.size);
        char byte = 0;
        // Readability is judged by whether a one-byte Read throws, not by what it returns. With
        // "create for update" the size is 0, yet Read still succeeds and returns nothing.
        EXPECT_EQ(ThrownText([&] { f.Read(&byte, 1); }) == L"<none>", c.readable);
        EXPECT_EQ(ThrownText([&] { f.Write("!", 1); }) == L"<none>", c.writable);
        EXPECT_EQ(f.Type(), lstFile);
    }
}

TEST_F(FileStreamTest, SystemErrorsBecomeLExceptions) {
    const WideString dir = m_dir.WidePath();
    EXPECT_EQ(ThrownText([&] { LFileStream f(dir, 0x40); }), TextOf(EISDIR));
    EXPECT_EQ(ThrownText([&] { LFileStream f(dir, 0x1001); }), TextOf(EISDIR));
    EXPECT_EQ(ThrownText([&] { LFileStream f(m_dir.WidePathOf("none/x.txt"), 0x1001); }), TextOf(ENOENT));

    // An unopened or closed stream fails every transfer with the system's text.
    LFileStream closed;
    EXPECT_EQ(closed.Handle(), -1);
    char buffer[4];
    EXPECT_EQ(ThrownText([&] { closed.Read(buffer, 4); }), TextOf(EBADF));
    EXPECT_EQ(ThrownText([&] { closed.Size(); }), TextOf(EBADF));
    // Closing a never-opened stream does not throw. The same object can then be opened and closed,
    // after which it fails like a fresh one.
    EXPECT_NO_THROW(closed.Close());
    m_dir.Put("a.txt", "abc");
    ASSERT_TRUE(closed.Open(m_dir.WidePathOf("a.txt"), 0x40));
    closed.Close();
    EXPECT_EQ(closed.Handle(), -1);
    EXPECT_EQ(ThrownText([&] { closed.Position(); }), TextOf(EBADF));
}

TEST_F(FileStreamTest, NoPermission) {
    m_dir.Put("secret.txt", "x");
    fs::permissions(m_dir / "secret.txt", fs::perms::none);
    const WideString path = m_dir.WidePathOf("secret.txt");
    // Without root, the open fails on the cleared permission bits alone.
    if (geteuid() != 0) {
        EXPECT_EQ(ThrownText([&] { LFileStream f(path, 0x40); }), TextOf(EACCES));
        return;
    }
    // The superuser reads anything: check in a child that gave up its rights.
    const std::wstring expected = TextOf(EACCES);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 3;
        // The group is dropped before the user, because after setuid the process can no longer
        // change its group. Exit codes: 0 is a pass, 1 is the wrong message, 2 means a read-write
        // open succeeded, and 3 means the rights could not be dropped.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            code = ThrownText([&] { LFileStream f(path, 0x40); }) == expected ? 0 : 1;
            LFileStream g;
            if (g.Open(path, 2)) {
                code = 2;
            }
        }
        // _exit ends the forked copy without running its exit handlers, so only the exit code
        // reaches the parent.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileStreamTest, TransfersBeyondOnePiece) {
    // 200003 bytes is more than three 64 KB pieces (196608), so a transfer must loop and end on a
    // partial piece.
    std::string data(200003, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    {
        LFileStream out(m_dir.WidePathOf("big.bin"), 0x1001);
        EXPECT_EQ(out.Write(data.data(), static_cast<std::uint32_t>(data.size())), data.size());
    }
    EXPECT_EQ(m_dir.Get("big.bin"), data);

    LFileStream in(m_dir.WidePathOf("big.bin"), 0x40);
    std::string back(300000, 'x');
    // Asking for 300000 bytes returns the 200003 that exist. The next read at the end returns 0
    // rather than throwing.
    EXPECT_EQ(in.Read(&back[0], 300000), data.size()); // fewer at the end of the file
    back.resize(data.size());
    EXPECT_EQ(back, data);
    EXPECT_EQ(in.Read(&back[0], 10), 0u);

    // Copying file to file goes through the buffer and moves both positions.
    LFileStream copy(m_dir.WidePathOf("copy.bin"), 0x1001);
    in.SetPosition(3);
    // Although the source was moved to 3, all 200003 bytes are copied: a count of 0 copies the
    // whole source from its start and leaves it at its end.
    EXPECT_EQ(copy.CopyFrom(in, 0), data.size());
    EXPECT_EQ(in.Position(), data.size());
    copy.Close();
    EXPECT_EQ(m_dir.Get("copy.bin"), data);
}

TEST_F(FileStreamTest, SeekAndResize) {
    m_dir.Put("s.bin", "0123456789");
    LFileStream f(m_dir.WidePathOf("s.bin"), 2);
    // back3 is 2^64-3, which these seeks treat as a step back of 3: end 10 gives 7, then 7 from
    // current gives 4. The same offset from the beginning is EINVAL and the position stays 4.
    const std::uint64_t back3 = ~std::uint64_t{0} - 2;
    EXPECT_EQ(f.Seek(0, soFromEnd), 10u);
    EXPECT_EQ(f.Seek(back3, soFromEnd), 7u);
    EXPECT_EQ(f.Seek(back3, soFromCurrent), 4u);
    EXPECT_EQ(f.Seek(2, static_cast<LSeekOrigin>(9)), 4u); // unknown origin: no move
    EXPECT_EQ(ThrownText([&] { f.Seek(back3, soFromBeginning); }), TextOf(EINVAL));
    EXPECT_EQ(f.Position(), 4u);

    f.SetPosition(7);
    // Unlike a memory stream, cutting the file below the position leaves the position at 7.
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4u);
    EXPECT_EQ(f.Position(), 7u);
    f.SetSize(12);
    EXPECT_EQ(f.Size(), 12u);
    f.SetPosition(14); // past the end: writing there extends the file
    // Writing one byte at 14 makes the size 15. Bytes 4 to 11 are the zeros from SetSize(12), and
    // bytes 12 and 13 are the gap before the x.
    f.Write("x", 1);
    f.Close();
    EXPECT_EQ(m_dir.Get("s.bin"), std::string("0123\0\0\0\0\0\0\0\0\0\0x", 15));

    // A memory stream saved at a file's position.
    LMemoryStream m;
    m << "abc";
    m.SetPosition(1);
    LFileStream g(m_dir.WidePathOf("s.bin"), 2);
    g.SetPosition(2);
    // SaveToStream writes from the memory stream's position 1 ("bc") at the file's position 2, so
    // "0123" becomes "01bc".
    m.SaveToStream(g);
    g.Close();
    EXPECT_EQ(m_dir.Get("s.bin").substr(0, 4), "01bc");
}

} // namespace
