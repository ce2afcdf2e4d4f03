// The query interface that every database back end implements: LQuery (statement text, execution,
// row navigation), LField (typed access to the columns of the current row) and LParameter (typed
// binding of named parameters). A back end's query class derives from LQuery and hands out its own
// LField and LParameter objects, which stay owned by the query.
//
// The operations a back end does not offer keep the defaults given below (no effect, false, 0, empty
// text, null). The interface holds no lock: a query, its fields and its parameters belong to one
// thread at a time.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"
#include "lfc/core/LExport.h"
#include "lfc/core/LStringList.h"
#include "lfc/variant/LVariant.h"
#include <cstdint>

class LStream;
class LMemoryStream;

// Back-end type codes of LQuery::DatabaseType(). No back end uses 1.
enum LDatabaseType : int {
    ldtODBC = 0,
    ldtMySQL = 2,
    ldtADO = 3, // the embedded back end's slot
};

// Field type codes of LField::Type(), shared by every back end.
enum LFieldType : int {
    lftEmpty = 0,
    lftSmallInt = 2,
    lftInteger = 3,
    lftSingle = 4,
    lftDouble = 5,
    lftCurrency = 6,
    lftString = 8,
    lftBoolean = 11,
    lftTinyInt = 16,
    lftBigInt = 20,
    lftNumeric = 131,
    lftDate = 133,
    lftTime = 134,
    lftTimeStamp = 135,
    lftText = 200,
    lftBinary = 204,
    lftLongBinary = 205,
};

// Options of Locate: member 0 compares without regard to case, member 1 matches a cell that contains
// the value (partial key).
enum LLocateOption : int {
    loCaseInsensitive = 0,
    loPartialKey = 1,
};

// A set of LLocateOption values (two bits).
class LFC_API LLocateOptions {
public:
    LLocateOptions() = default;
    LLocateOptions(LLocateOption option) { *this << option; }
    LLocateOptions& operator<<(LLocateOption option) {
        m_bits = static_cast<std::uint8_t>(m_bits | Bit(option));
        return *this;
    }
    LLocateOptions& operator>>(LLocateOption option) {
        m_bits = static_cast<std::uint8_t>(m_bits & ~Bit(option));
        return *this;
    }
    bool Contains(LLocateOption option) const { return (m_bits & Bit(option)) != 0; }
    bool Empty() const { return m_bits == 0; }
    void Clear() { m_bits = 0; }
    bool operator==(const LLocateOptions& other) const { return m_bits == other.m_bits; }
    bool operator!=(const LLocateOptions& other) const { return m_bits != other.m_bits; }

private:
    // Options outside 0 and 1 are not members of the set.
    static std::uint8_t Bit(LLocateOption option) {
        return option == loCaseInsensitive ? 1 : option == loPartialKey ? 2 : 0;
    }
    std::uint8_t m_bits = 0;
};

// The columns of a query's current row, one column selected at a time (by LQuery::Fields or
// FieldByName); every getter reads the selected column.
class LFC_API LField {
public:
    virtual ~LField();
    // The length in bytes of the selected column's current value.
    virtual int Size() = 0;
    // Decimal places, and the declared width of the column.
    virtual int NumericScale() = 0;
    virtual int DefinedSize() = 0;
    // Copies at most length bytes of a text or binary value into buffer.
    virtual void GetBlobData(void* buffer, int length) = 0;
    // Writes the bytes of a text or binary value at the stream's position.
    virtual void SaveToStream(LStream& stream) = 0;
    virtual bool AsBoolean() = 0;
    virtual LDateTime AsDateTime() = 0;
    virtual double AsFloat() = 0;
    virtual int AsInteger() = 0;
    virtual long long AsBigInt() = 0;
    virtual WideString AsString() = 0;
    virtual WideString Name() = 0;
    // An LFieldType value.
    virtual int Type() = 0;
    // Empty for NULL.
    virtual LVariant Value() = 0;
    // Default: no effect.
    virtual void Update(LVariant value);
    // Default: null. Ownership of a returned stream stays with the field.
    virtual LMemoryStream* SetBlob();
};

// The parameters of a query's next execution, one parameter selected at a time (by
// LQuery::ParamByName); every setter sets the selected parameter. Collections of parameters
// (parameter packets) also offer the item operations, whose defaults serve a single parameter.
class LFC_API LParameter {
public:
    virtual ~LParameter();
    // Copies length bytes from data as a binary value.
    virtual void SetBlobData(void* data, int length) = 0;
    // Takes the bytes from the stream's position to its end as a binary value.
    virtual void LoadFromStream(LStream& stream) = 0;
    virtual void AsBoolean(bool value) = 0;
    virtual void AsDateTime(LDateTime value) = 0;
    virtual void AsFloat(double value) = 0;
    virtual void AsInteger(int value) = 0;
    virtual void AsString(WideString value) = 0;
    virtual void AsBigInt(long long value) = 0;
    virtual WideString Name() = 0;
    // Defaults: 0 items, no item (null).
    virtual int ItemCount();
    virtual LParameter* Items(int index);
    virtual LParameter* AddItem(WideString name);
    virtual LParameter* ParamByName(WideString name);
};

// A statement on a back end's connection. Calling order: fill SQL and bind parameters through
// ParamByName(name)->AsInteger(...) and the other setters; Open for a row set or ExecSQL for a
// command; walk the rows with First/Next/IsEof reading Fields(i) or FieldByName(name); Close, after
// which the query may run its next statement. Failures are thrown as std::exception (see each back
// end); the text of the last one stays readable through Error().
class LFC_API LQuery {
public:
    // The statement, one line per element; the lines are run joined as one statement.
    LStringList SQL;

    virtual ~LQuery();
    LQuery(const LQuery&) = delete;
    LQuery& operator=(const LQuery&) = delete;

    // The LDatabaseType of the back end, fixed by its constructor.
    int DatabaseType() const { return m_databaseType; }

    virtual bool Active() = 0;
    virtual int ParamCount() = 0;
    // The parameter object with the named parameter selected; owned by the query.
    virtual LParameter* ParamByName(WideString name) = 0;
    virtual int FieldCount() = 0;
    // The field object with column index (from 0) selected; owned by the query.
    virtual LField* Fields(int index) = 0;
    virtual LField* FieldByName(WideString name) = 0;
    virtual bool IsBof() = 0;
    virtual bool IsEof() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual void First() = 0;
    virtual void Last() = 0;
    virtual void MoveBy(int distance) = 0;
    // Releases the result.
    virtual void Close() = 0;

    // Defaults of the operations a back end may leave out.
    virtual int Execute(int options);                                                  // -1
    virtual bool Locate(WideString fields, WideString values, LLocateOptions options); // false
    virtual void SetSort(WideString sort);                                             // no effect
    virtual WideString Sort();                                                         // empty
    virtual void SetFilter(WideString filter);                                         // no effect
    virtual WideString Filter();                                                       // empty
    virtual void SetFiltered(bool filtered);                                           // no effect
    virtual bool Filtered();                                                           // false
    virtual void Delete();                                                             // no effect
    virtual void Insert();                                                             // no effect
    virtual void Append();                                                             // no effect
    virtual void AddField(WideString name, int type, int size);                        // no effect
    virtual int RecordCount();                                                         // 0
    virtual void SetRecNo(int recNo);                                                  // no effect
    virtual int GetRecNo();                                                            // 0
    // The last error text in the ANSI code page; valid until the query's next call.
    virtual const char* Error();                          // ""
    virtual int ErrorCode();                              // 0
    virtual bool Ping();                                  // true
    virtual void DeleteParam(AnsiString name);            // no effect
    virtual void SetCommandTimeout(unsigned int seconds); // no effect
    // Runs a statement that returns rows and positions on the first row.
    virtual void Open(); // no effect
    // Runs a statement that returns no rows; non-zero on success.
    virtual int ExecSQL(); // 0

protected:
    explicit LQuery(int databaseType) : m_databaseType(databaseType) {}

private:
    // Set in the constructor.
    const int m_databaseType;
};

// The name of a database type: an empty text for every value.
LFC_API WideString DatabaseTypeToStr(int type);
