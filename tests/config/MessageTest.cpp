// The message table read from <application directory>/Config/msgtable.txt: codes, replacements, the
// missing table, and creation on first use from several threads at once.
#include "lfc/config/LMessage.h"
#include "lfc/core/LLogger.h"
#include "lfc/system/SystemUtil.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using lfc::test::LogCapture;

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is looked for in Config beside the running executable, so the test writes and
        // removes it there.
        m_table = fs::path(ExtractFileDir(GetApplicationFullName()).ToUtf8()) / "Config" / "msgtable.txt";
        // Each test starts with no table file and no instance, so its first Instance() reads the
        // file state that test sets up.
        RemoveTable();
        LMessage::Destroy();
    }
    void TearDown() override {
        // Destroy comes before the removal so the instance made in a test is dropped and no later
        // test sees its table.
        LMessage::Destroy();
        RemoveTable();
    }
    void WriteTable(const std::string& text) {
        fs::create_directories(m_table.parent_path());
        lfc::test::WriteFile(m_table, text);
    }
    void RemoveTable() {
        // The error_code overload keeps a missing file from throwing.
        std::error_code ec;
        fs::remove(m_table, ec);
    }
    std::wstring TablePath() const { return WideString(m_table.string().c_str()); }

    fs::path m_table;
};

TEST_F(MessageTest, WithoutTable) {
    LogCapture log;
    LMessage* message = LMessage::Instance();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(LMessage::Instance(), message);
    // Creation without a table logs exactly one error from source "message" whose text is the path
    // looked for, and the second Instance() call must not log again.
    const auto created = log.From(L"message");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].level, kLogError);
    EXPECT_EQ(std::wstring(created[0].message), TablePath());

    // With no table, errors and warnings come back as the bare code in parentheses, while a hint
    // has no number and comes back empty.
    EXPECT_EQ(message->Error(7), "(7)");
    EXPECT_EQ(message->Warning(-3), "(-3)");
    EXPECT_EQ(message->Hint(5), "");
    EXPECT_EQ(std::wstring(message->Msg(L"unkown error")), L"unkown error");
    EXPECT_EQ(std::wstring(__LMSG(L"any text")), L"any text");
    // Texts with no replacement pass through unchanged without a warning; only an empty text
    // warns.
    EXPECT_TRUE(log.From(L"LMessage::Msg").empty());

    EXPECT_EQ(std::wstring(message->Msg(L"")), L"");
    const auto warnings = log.From(L"LMessage::Msg");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, kLogWarning);
    EXPECT_EQ(std::wstring(warnings[0].message), L"Content does not exist:");
}

TEST_F(MessageTest, WithTable) {
    WriteTable("[Error]\r\n00152=Disk full\r\n-0001=Negative\r\n[Warning]\r\n00003=Low disk\r\n"
               "[Hint]\r\n00005=Insert a film\r\n|\r\nunkown error|Unknown error\r\nempty||\r\n");
    LogCapture log;
    LMessage* message = LMessage::Instance();
    EXPECT_TRUE(log.From(L"message").empty());
    // Codes are written zero-padded to five characters with the sign in front, so "00152" answers
    // 152 and "-0001" answers -1, while 153 has no entry and gets only the bare code.
    EXPECT_EQ(message->Error(152), "(152)Disk full");
    EXPECT_EQ(message->Error(153), "(153)");
    EXPECT_EQ(message->Error(-1), "(-1)Negative");
    EXPECT_EQ(message->Warning(3), "(3)Low disk");
    EXPECT_EQ(message->Hint(5), "Insert a film");
    EXPECT_EQ(message->Hint(152), "");
    // The "|" section is found although [Error] and the others come first.
    EXPECT_EQ(std::wstring(__LMSG(L"unkown error")), L"Unknown error");
    // Texts are matched without regard to case.
    EXPECT_EQ(std::wstring(__LMSG(L"UNKOWN ERROR")), L"Unknown error");
    EXPECT_EQ(std::wstring(__LMSG(L"something else")), L"something else");
    // An empty replacement gives the text back, with a warning.
    EXPECT_EQ(std::wstring(__LMSG(L"empty")), L"empty");
    // Only the empty replacement warned; the unmatched text did not.
    EXPECT_EQ(log.From(L"LMessage::Msg").size(), 1u);

    // Read once: a changed file counts only after Destroy.
    WriteTable("[Error]\r\n00152=Changed\r\n");
    EXPECT_EQ(LMessage::Instance()->Error(152), "(152)Disk full");
    LMessage::Destroy();
    // After Destroy the next Instance() reads the file again and sees the rewritten entry.
    EXPECT_EQ(LMessage::Instance()->Error(152), "(152)Changed");
}

TEST_F(MessageTest, FirstUseOnManyThreadsCreatesOneInstance) {
    LogCapture log;
    constexpr int kThreads = 8;
    std::promise<void> start;
    // All threads wait on one shared future and are released together by set_value, so their first
    // Instance() calls overlap.
    std::shared_future<void> go = start.get_future().share();
    std::vector<LMessage*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            go.wait();
            seen[static_cast<std::size_t>(i)] = LMessage::Instance();
        });
    }
    start.set_value();
    for (std::thread& t : threads) {
        t.join();
    }
    for (LMessage* m : seen) {
        EXPECT_EQ(m, seen[0]);
    }
    EXPECT_NE(seen[0], nullptr);
    // A single "message" entry shows the missing table was looked for once, not once per thread.
    EXPECT_EQ(log.From(L"message").size(), 1u); // the table was looked for once
}

// A log observer that translates texts while the table is being read neither deadlocks nor sees a
// half-made table.
TEST_F(MessageTest, LookupsDuringCreation) {
    class Translating : public LogCapture {
    public:
        void OnLogChanged(const LLogEvent& event) override {
            LogCapture::OnLogChanged(event);
            // The missing-table error is logged while Instance() is still creating the table, so
            // these calls re-enter LMessage in the middle of creation.
            if (event.source.compare(L"message") == 0) { // the missing table, reported during creation
                during = __LMSG(L"nested");
                code = LMessage::Instance()->Error(1);
            }
        }
        std::wstring during;
        AnsiString code;
    };
    Translating log;
    // This first lookup creates the instance and so fires the nested calls in the observer; both
    // must still return the plain pass-through results.
    EXPECT_EQ(std::wstring(__LMSG(L"nested")), L"nested");
    EXPECT_EQ(log.during, L"nested");
    EXPECT_EQ(log.code, "(1)");
}

} // namespace
