// The query interface's defaults, seen through a back end that implements only the required slots.
#include "lfc/db/LQuery.h"
#include <gtest/gtest.h>

namespace {

// Returns fixed answers from every slot it defines: no fields or parameters, never active, always
// at both ends, and moves that do nothing.
class MinimalQuery final : public LQuery {
public:
    // The database type passed here is what DatabaseType() reports.
    MinimalQuery() : LQuery(ldtMySQL) {}
    bool Active() override { return false; }
    int ParamCount() override { return 0; }
    LParameter* ParamByName(WideString) override { return nullptr; }
    int FieldCount() override { return 0; }
    LField* Fields(int) override { return nullptr; }
    LField* FieldByName(WideString) override { return nullptr; }
    bool IsBof() override { return true; }
    bool IsEof() override { return true; }
    void Next() override {}
    void Prior() override {}
    void First() override {}
    void Last() override {}
    void MoveBy(int) override {}
    void Close() override {}
};

class MinimalParameter final : public LParameter {
public:
    void SetBlobData(void*, int) override {}
    void LoadFromStream(LStream&) override {}
    void AsBoolean(bool) override {}
    void AsDateTime(LDateTime) override {}
    void AsFloat(double) override {}
    void AsInteger(int) override {}
    void AsString(WideString) override {}
    void AsBigInt(long long) override {}
    // Name is the only slot that returns a value; every setter ignores its input.
    WideString Name() override { return L"p"; }
};

TEST(QueryTest, OptionalOperationsKeepTheirDefaults) {
    MinimalQuery query;
    // Everything after this reads base-class defaults: Execute gives -1, Locate finds nothing,
    // sort, filter and Filtered ignore what is set, AddField and SetRecNo leave both counts at 0,
    // the error is empty, Ping succeeds and ExecSQL returns 0.
    EXPECT_EQ(query.DatabaseType(), ldtMySQL);
    EXPECT_EQ(query.Execute(0), -1);
    EXPECT_FALSE(query.Locate(L"a", L"b", LLocateOptions(loPartialKey)));
    query.SetSort(L"a");
    EXPECT_TRUE(query.Sort().empty());
    query.SetFilter(L"a=1");
    EXPECT_TRUE(query.Filter().empty());
    query.SetFiltered(true);
    EXPECT_FALSE(query.Filtered());
    query.AddField(L"a", lftInteger, 4);
    query.SetRecNo(5);
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_EQ(query.GetRecNo(), 0);
    EXPECT_STREQ(query.Error(), "");
    EXPECT_EQ(query.ErrorCode(), 0);
    EXPECT_TRUE(query.Ping());
    EXPECT_EQ(query.ExecSQL(), 0);

    MinimalParameter parameter;
    // A parameter has no items by default: the count is 0, and lookups and AddItem give nullptr.
    EXPECT_EQ(parameter.ItemCount(), 0);
    EXPECT_EQ(parameter.Items(0), nullptr);
    EXPECT_EQ(parameter.AddItem(L"x"), nullptr);
    EXPECT_EQ(parameter.ParamByName(L"x"), nullptr);
}

TEST(QueryTest, LocateOptionsAreATwoMemberSet) {
    LLocateOptions options;
    EXPECT_TRUE(options.Empty());
    // << adds members and >> removes one; equality compares the whole set.
    options << loCaseInsensitive << loPartialKey;
    EXPECT_TRUE(options.Contains(loCaseInsensitive));
    EXPECT_TRUE(options.Contains(loPartialKey));
    options >> loCaseInsensitive;
    EXPECT_FALSE(options.Contains(loCaseInsensitive));
    EXPECT_EQ(options, LLocateOptions(loPartialKey));
    // 7 is neither of the two members, so adding it leaves the set as it was.
    options << static_cast<LLocateOption>(7); // not a member: no change
    EXPECT_EQ(options, LLocateOptions(loPartialKey));
}

TEST(QueryTest, DatabaseTypeToStrIsEmptyForEveryValue) {
    // The values cover both ends, a negative and a large one; each maps to an empty string.
    for (int type : {0, 1, 2, 3, -1, 1000}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(DatabaseTypeToStr(type).empty());
    }
}

} // namespace
