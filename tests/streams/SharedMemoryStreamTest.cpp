/*
 * Tests LSharedMemoryStream, a named block that one stream creates with a fixed capacity and
 * others open by name. A 40-byte header inside the block holds the size and the position, so every
 * stream on the block sees the same position. The tests check that writes are cut at the capacity,
 * that only the owner can resize, and that the system object goes away with the last holder. They
 * also check that the object's mode is kept at 0600, how fixed-width UTF-16 text fields are
 * written and read, and that Increment is clamped to the size.
 */
#include "lfc/streams/LSharedMemoryStream.h"

#include "platform/SharedMemory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name no other test run uses.
WideString UniqueName(const char* stem) {
    // The counter joined to the process id keeps names apart across repeated calls in one run and
    // across test processes running at the same time.
    static std::atomic<int> serial{0};
    return WideString(AnsiString(std::string("lfc-test-") + stem + "-" + std::to_string(getpid()) + "-" +
                                 std::to_string(++serial)));
}

// The system's object behind a block of that name: -1 when there is none, otherwise its mode bits.
int ObjectMode(const WideString& name) {
    // ObjectName turns the block's name into the POSIX shared-memory name; the object is opened
    // read-only only so fstat can read its mode.
    const int fd = shm_open(lfc::detail::SharedMemory::ObjectName(name.ToUtf8()).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    // Keeps the permission bits together with the setuid, setgid and sticky bits, so a block
    // created for this user alone reads as 0600.
    return static_cast<int>(st.st_mode & 07777);
}

TEST(SharedMemoryStreamTest, WritesAreCutAtTheCapacityAndSharedWithOpeners) {
    const WideString name = UniqueName("cut");
    LSharedMemoryStream created(name, 100);
    EXPECT_TRUE(created.Owner());
    EXPECT_EQ(created.Type(), lstSharedMemory);
    const std::vector<char> bytes(150, 'z');
    // 150 bytes are offered but the capacity is 100, so Write returns the 100 it stored and the
    // position stops at the end.
    EXPECT_EQ(created.Write(bytes.data(), 150), 100u);
    EXPECT_EQ(created.Position(), 100u);

    lfc::test::LogCapture log;
    // Opening by name takes the size from the header; the log capture expects exactly one log line
    // that names the block.
    LSharedMemoryStream opened(name);
    EXPECT_EQ(log.Count(L"LSharedMemoryStream", std::wstring(name)), 1);
    EXPECT_FALSE(opened.Owner());
    EXPECT_EQ(opened.Size(), 100u);
    // The opener has moved nothing yet, but it reports the creator's position of 100 because the
    // position lives in the shared header.
    EXPECT_EQ(opened.Position(), 100u);

    // 500 is past the size of 100, and the shared position is still 100 afterwards.
    opened.SetPosition(500);
    EXPECT_EQ(created.Position(), 100u);
    opened.SetPosition(10);
    EXPECT_EQ(created.Position(), 10u);
    char got[200] = {};
    // The opener set the position to 10, so the creator reads from there: 100 - 10 = 90 bytes,
    // although 200 were asked for.
    EXPECT_EQ(created.Read(got, sizeof got), 90u);
    EXPECT_EQ(std::string(got, 90), std::string(90, 'z'));
    // The creator's read moved the shared position, so the opener now sees 100.
    EXPECT_EQ(opened.Position(), 100u);

    // The header: size at 0, position at 32, data from 40.
    opened.SetPosition(7);
    // Memory() points at the start of the data, not at the current position, so "abc" lands at
    // data offset 0 even though the position is 7.
    std::memcpy(opened.Memory(), "abc", 3);
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    // The header sits 40 bytes before the data; the size is read from offset 0 and the position
    // from offset 32.
    std::memcpy(&size, created.Memory() - 40, 4);
    std::memcpy(&position, created.Memory() - 40 + 32, 4);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(std::string(created.Memory(), 3), "abc");
}

TEST(SharedMemoryStreamTest, OnlyTheOwnerResizesAndTheContentsGoWithTheLastHolder) {
    const WideString name = UniqueName("resize");
    {
        LSharedMemoryStream created(name, 64);
        // The creator leaves the object open to its own user only.
        EXPECT_EQ(ObjectMode(name), 0600);
        created.Write("kept", 4);
        {
            LSharedMemoryStream opened(name);
            // An opener is not the owner, so its SetSize leaves the size at 64 for both streams.
            opened.SetSize(10);
            EXPECT_EQ(opened.Size(), 64u);
            EXPECT_EQ(created.Size(), 64u);
        }
        EXPECT_EQ(std::string(created.Memory(), 4), "kept"); // an opener's end leaves the block

        // When the owner is the only holder, SetSize gives a new block of 32 bytes. The old data
        // is gone and the position starts again at 0.
        created.SetSize(32); // the only holder: a new, empty block
        EXPECT_EQ(created.Size(), 32u);
        EXPECT_EQ(created.Position(), 0u);
        EXPECT_EQ(std::string(created.Memory(), 4), std::string(4, '\0'));
    }
    // With both streams gone, the system object no longer exists.
    EXPECT_EQ(ObjectMode(name), -1);
    try {
        LSharedMemoryStream gone(name);
        ADD_FAILURE() << "opened a block that no process holds";
    } catch (const std::runtime_error& e) {
        // rfind with start 0 only matches at the front, so this checks that the message begins
        // with that prefix.
        EXPECT_EQ(std::string(e.what()).rfind("OpenFileMapping() failed with error ", 0), 0u) << e.what();
    }
}

TEST(SharedMemoryStreamTest, AnObjectOpenToOthersIsClosedToThemFirst) {
    // An object of this user left with a mode open to others is closed to them before it is used.
    const WideString name = UniqueName("mode");
    const std::string object = lfc::detail::SharedMemory::ObjectName(name.ToUtf8());
    // With umask 0 the object really gets 0666; the old mask is put back right away so nothing
    // else in the process is affected.
    const mode_t old = umask(0);
    // O_EXCL makes sure the object is new, and made by this test with a mode open to others.
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    umask(old);
    ASSERT_GE(fd, 0);
    LSharedMemoryStream created(name, 16);
    EXPECT_EQ(ObjectMode(name), 0600);
    close(fd);
}

TEST(SharedMemoryStreamTest, TextFieldsAreUtf16OfTheTargetsWidth) {
    LSharedMemoryStream block(UniqueName("text"), 20);
    // Each WideString is written as a field of UTF-16 units as wide as the string, so the first
    // takes 3 units and the second takes 5.
    block << WideString(L"ab\U0001F600") << WideString(L"xy   ");
    // Widths of 2 * 3 and 2 * 5 bytes; the character beyond U+FFFF needs two units, so it does not fit
    // the first field and is left out whole.
    EXPECT_EQ(block.Position(), 16u);
    block.SetPosition(0);
    WideString first(L"???");
    WideString second(L"?????");
    block >> first >> second;
    EXPECT_EQ(first, WideString(L"ab"));
    EXPECT_EQ(second, WideString(L"xy"));

    struct Case {
        const char* what;
        unsigned long long position;
        std::size_t width;
    };
    // Writing 3 units at 15 needs bytes 15 to 21, and reading 1 unit at 19 needs bytes 19 to 21.
    // Both go past the 20-byte block, so both throw the same message and leave the position as it
    // was.
    for (const Case& c : {Case{"write past the end", 15, 3}, Case{"read past the end", 19, 1}}) {
        SCOPED_TRACE(c.what);
        block.SetPosition(c.position);
        WideString field(std::wstring(c.width, L'q'));
        try {
            if (std::string(c.what).rfind("write", 0) == 0) {
                block << field;
            } else {
                block >> field;
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Attempting to read beyond end of buffer");
        }
        EXPECT_EQ(block.Position(), c.position);
    }
}

TEST(SharedMemoryStreamTest, IncrementAdvancesWithinTheSize) {
    LSharedMemoryStream block(UniqueName("increment"), 50);
    block.SetPosition(10);
    block.Increment(15);
    EXPECT_EQ(block.Position(), 25u);
    // 25 + 100 would be 125, but the position stops at the size of 50.
    block.Increment(100);
    EXPECT_EQ(block.Position(), 50u);
}

} // namespace
