// Parameter packets: the byte form in which a request's named parameters travel between processes.
//
// LCDBParameter builds a packet: a collection of named items (text, binary or a nested collection),
// names compared without regard to ASCII letter case, one item selected at a time for the LParameter
// setters. SaveParam writes the packet: an int32 item count, then per item in case-insensitive name
// order the int32 name length and name bytes, the int32 type and the value (type 200: int32 length
// and text bytes; 205: int32 length and blob bytes; 132: the nested collection; any other: int32 0).
// Every integer is 32-bit little-endian.
//
// LPDBParameters reads a packet back into typed parameters (LPDBParameter) and binds them to a query
// with CopyTo. Reading never fails and never reads outside the packet: a count or length that cannot
// be read counts as 0, a length running past the end is cut to the bytes left, and collections
// nested deeper than kMaxNesting are read as empty, which ends the reading of the packet. Binary
// values read from a packet refer to the packet's memory: the packet must outlive the set.
//
// None of these classes is thread-safe.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"
#include "lfc/core/LExport.h"
#include "lfc/core/LStringList.h"
#include "lfc/db/LQuery.h"
#include "lfc/variant/LVariant.h"
#include <map>
#include <memory>

class LStream;
class LMemoryStream;
class LPDBParameters;

// A packet-building collection. Owns its items, their blobs and nested collections; a blob given by
// SetBlobData stays in the caller's memory, which must live until the packet is written.
class LFC_API LCDBParameter : public LParameter {
public:
    LCDBParameter();
    ~LCDBParameter() override;
    LCDBParameter(const LCDBParameter&) = delete;
    LCDBParameter& operator=(const LCDBParameter&) = delete;

    // Setters act on the selected item; without one they do nothing. Numbers, dates and booleans
    // are stored as their text (type 200).
    void SetBlobData(void* data, int length) override; // type 205, over the caller's memory
    void LoadFromStream(LStream& stream) override;     // type 205, a copy from the position to the end
    void AsBoolean(bool value) override;               // "1" or "0"
    void AsDateTime(LDateTime value) override;
    void AsFloat(double value) override;
    void AsInteger(int value) override;
    void AsString(WideString value) override;
    void AsBigInt(long long value) override;
    // The selected item's name, or empty.
    WideString Name() override;
    int ItemCount() override { return Count(); }
    // Selects item index of the selected item's nested collection and returns that collection; null
    // when the selected item has none. An index out of range leaves the selection unchanged.
    LParameter* Items(int index) override;
    // Adds (or selects) an item holding a nested collection (type 132) and returns the collection.
    LParameter* AddItem(WideString name) override;
    // Selects the named item, adding it when missing, and returns this collection.
    LParameter* ParamByName(WideString name) override;

    // Adds an item (type 0, no value) and selects it; an existing name selects that item.
    void Add(const AnsiString& name);
    // Selects item index of the insertion order; out of range: ignored.
    void Set(int index);
    // Renames the selected item.
    void SetName(const WideString& name);
    // The selected item's text, or empty.
    AnsiString Value();
    // The selected item's type, or -1 without one.
    int Type();
    int Count() const { return static_cast<int>(m_items.size()); }
    void Clear();
    // Replace the items with copies of another collection's (binary values are copied).
    void Assign(LCDBParameter* source);
    void Assign(LPDBParameters* source);
    // Write the packet at the stream's position.
    void SaveParam(LMemoryStream& stream);
    void SaveParam(LMemoryStream& stream, const AnsiString& indent);

private:
    struct Item;
    Item* Selected() const;
    void SetText(const AnsiString& text);
    std::map<LLetterString, Item*> m_index;
    LVector<std::unique_ptr<Item>> m_items;
    int m_selected = -1;
};

// One named value of a received parameter set; may hold a nested set. Types: 3 integer, 5 double,
// 7 date, 11 boolean, 20 big integer, 200 text, 205 binary, 132 nested.
class LFC_API LPDBParameter : public LParameter {
public:
    explicit LPDBParameter(const AnsiString& name);
    ~LPDBParameter() override;
    LPDBParameter(const LPDBParameter&) = delete;
    LPDBParameter& operator=(const LPDBParameter&) = delete;

    // Each setter drops the current value and sets the type. An empty text leaves no value.
    void AsInteger(int value) override;
    void AsFloat(double value) override;
    void AsDateTime(LDateTime value) override;
    void AsBoolean(bool value) override;
    void AsBigInt(long long value) override;
    void AsString(WideString value) override;
    // The blob becomes a stream over the caller's memory (no copy); null data or length 0: none.
    void SetBlobData(void* data, int length) override;
    // The blob becomes the caller's stream itself, which must outlive the parameter.
    void LoadFromStream(LStream& stream) override;
    // Takes ownership of the nested set (type 132).
    void SetParam(LPDBParameters* param);
    WideString Name() override;

    int Integer() const;
    double Float() const;
    bool Boolean() const;
    LDateTime DateTime() const; // LDateTime(0) when empty
    WideString String() const;  // empty without a value
    // The value as 8-bit text: for a text read from a packet, its bytes as they came.
    AnsiString Text() const;
    // The active blob, or a shared empty stream (never null) that callers must not write to.
    LStream* Blob() const;
    LPDBParameters* Param() const { return m_param.get(); }
    int Type() const { return m_type; }
    // The blob's size when there is one, else the length of the value's text.
    int Size() const;
    bool IsEmpty() const { return m_value.empty(); }
    bool HasBlob() const { return m_blob != nullptr; }
    AnsiString ParamName() const { return m_name; }
    bool operator==(const LPDBParameter& other) const;
    bool operator!=(const LPDBParameter& other) const { return !(*this == other); }

private:
    friend class LPDBParameters;
    void DropValue();
    void SetText(const AnsiString& text);
    LVector<LVariant> m_value;
    AnsiString m_raw;
    AnsiString m_name;
    std::unique_ptr<LStream> m_ownedBlob;
    LStream* m_blob = nullptr;
    std::unique_ptr<LPDBParameters> m_param;
    int m_type = 200;
};

// A received parameter set: parameters by name (ASCII case ignored) and in insertion order.
class LFC_API LPDBParameters {
public:
    // Deepest nesting read from a packet; deeper collections are read as empty.
    static constexpr int kMaxNesting = 64;

    LPDBParameters();
    // Reads a packet from the stream's position.
    LPDBParameters(LMemoryStream& packet, const AnsiString& indent);
    ~LPDBParameters();
    LPDBParameters(const LPDBParameters& other);
    LPDBParameters& operator=(const LPDBParameters& other);

    // The named parameter, created and appended when missing.
    LPDBParameter* Get(const AnsiString& name);
    // Index in insertion order; null when out of range.
    LPDBParameter* Item(int index) const;
    int Count() const { return static_cast<int>(m_list.size()); }
    void Del(const AnsiString& name);
    void Clear();
    // True when the named parameter is missing or has neither a value nor a blob.
    bool IsEmpty(const AnsiString& name) const;
    // True when the named parameter is missing.
    bool IsNull(const AnsiString& name) const;
    int CommandTimeOut() const { return m_commandTimeOut; }
    void SetCommandTimeOut(int seconds) { m_commandTimeOut = seconds; }
    bool Return() const { return m_return; }
    void SetReturn(bool value) { m_return = value; }
    // Binds every parameter, in case-insensitive name order, through query.ParamByName. Big integers
    // (type 20) are not bound; the timeout and return flag are not copied.
    void CopyTo(LQuery& query) const;
    // The parameters in case-insensitive name order.
    LVector<LPDBParameter*> Ordered() const;
    bool operator==(const LPDBParameters& other) const;
    bool operator!=(const LPDBParameters& other) const { return !(*this == other); }

private:
    void Read(LMemoryStream& packet, int depth);
    std::map<LLetterString, std::unique_ptr<LPDBParameter>> m_index;
    LVector<LPDBParameter*> m_list;
    int m_commandTimeOut = 30;
    bool m_return = false;
};
