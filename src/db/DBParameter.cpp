/*
 * Holds a list of named parameter items and serializes them into a memory stream; each item
 * carries text, a binary stream or a nested LCDBParameter. One item is "selected" at a time: Add,
 * Set and ParamByName move the selection, and every setter and getter acts only on the selected
 * item. With nothing selected, setters do nothing and getters return an empty value. Items are
 * owned by m_items while m_index maps LLetterString of each name to the same item, so the two must
 * change together. Assign copies from another LCDBParameter or from an LPDBParameters collection,
 * and SaveParam writes the whole tree recursively.
 */
#include "PacketBytes.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/LDBParameter.h"
#include "lfc/streams/LQuoteStream.h"

using lfc::detail::WriteInt32;
using lfc::detail::WriteText;

// One parameter; only the member matching type is meaningful, and each setter clears the members
// it does not use.
struct LCDBParameter::Item {
    AnsiString name;
    AnsiString value;
    std::unique_ptr<LStream> blob;
    std::unique_ptr<LCDBParameter> nested;
    int type = 0;
};

LCDBParameter::LCDBParameter() = default;
LCDBParameter::~LCDBParameter() = default;

// Returns null when m_selected is -1 (empty or cleared) or out of range, which is what makes every
// setter a no-op without a selection.
LCDBParameter::Item* LCDBParameter::Selected() const {
    return m_selected >= 0 && m_selected < Count() ? m_items[static_cast<std::size_t>(m_selected)].get()
                                                   : nullptr;
}

void LCDBParameter::SetText(const AnsiString& text) {
    if (Item* item = Selected()) {
        item->value = text;
        item->blob.reset();
        item->nested.reset();
        item->type = lftText;
    }
}

// A null data pointer or a non-positive length gives a zero-length stream, e.g. SetBlobData(p, -5)
// stores an empty blob but still marks the item as binary.
void LCDBParameter::SetBlobData(void* data, int length) {
    if (Item* item = Selected()) {
        item->value.clear();
        item->nested.reset();
        item->blob = std::make_unique<LQuoteStream>(static_cast<char*>(data),
                                                    data != nullptr && length > 0 ? length : 0);
        item->type = lftLongBinary;
    }
}

// Copies only the bytes from the source's current position to its end, e.g. size 100 at position
// 40 copies 60 bytes, and a source already at its end yields an empty blob; the copy is rewound so
// later readers start at its first byte.
void LCDBParameter::LoadFromStream(LStream& stream) {
    if (Item* item = Selected()) {
        auto copy = std::make_unique<LMemoryStream>();
        unsigned long long size = stream.Size(), pos = stream.Position();
        if (size > pos) {
            copy->CopyFrom(stream, size - pos);
        }
        copy->SetPosition(0);
        item->value.clear();
        item->nested.reset();
        item->blob = std::move(copy);
        item->type = lftLongBinary;
    }
}

// Each typed setter converts its value to text and stores it as lftText, so the original type is
// not kept; booleans become "1" or "0".
void LCDBParameter::AsBoolean(bool value) {
    SetText(value ? "1" : "0");
}
void LCDBParameter::AsDateTime(LDateTime value) {
    SetText(AnsiString(WideString(value)));
}
void LCDBParameter::AsFloat(double value) {
    SetText(AnsiString(WideString(value)));
}
void LCDBParameter::AsInteger(int value) {
    SetText(AnsiString(WideString(value)));
}
void LCDBParameter::AsString(WideString value) {
    SetText(AnsiString(value));
}
void LCDBParameter::AsBigInt(long long value) {
    SetText(AnsiString(WideString(value)));
}

WideString LCDBParameter::Name() {
    Item* item = Selected();
    return item ? WideString(item->name) : WideString();
}

// Selects entry index inside the selected item's nested collection and returns that collection, or
// returns null when the selected item has none; an out-of-range index leaves the nested selection
// unchanged.
LParameter* LCDBParameter::Items(int index) {
    Item* item = Selected();
    if (item == nullptr || !item->nested) {
        return nullptr;
    }
    item->nested->Set(index);
    return item->nested.get();
}

// Add always leaves a selected item, so item is never null here. An existing name is reused: its
// text and blob are dropped, but an existing nested collection is kept with its contents, and the
// type becomes 132, which SaveParam writes as a nested block.
LParameter* LCDBParameter::AddItem(WideString name) {
    Add(AnsiString(name));
    Item* item = Selected();
    item->value.clear();
    item->blob.reset();
    if (!item->nested) {
        item->nested = std::make_unique<LCDBParameter>();
    }
    item->type = 132;
    return item->nested.get();
}

// Selects the named item, creating an empty one of type 0 if absent, and returns this so the
// caller's setters land on that item.
LParameter* LCDBParameter::ParamByName(WideString name) {
    Add(AnsiString(name));
    return this;
}

// A duplicate name only moves the selection to the existing item, found by a linear scan of
// m_items because m_index stores pointers, not positions.
void LCDBParameter::Add(const AnsiString& name) {
    auto found = m_index.find(LLetterString(name));
    if (found != m_index.end()) {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].get() == found->second) {
                m_selected = static_cast<int>(i);
            }
        }
        return;
    }
    auto item = std::make_unique<Item>();
    item->name = name;
    m_index.emplace(LLetterString(name), item.get());
    m_items.push_back(std::move(item));
    // A new item is appended last, so it becomes the selection.
    m_selected = Count() - 1;
}

void LCDBParameter::Set(int index) {
    if (index >= 0 && index < Count()) {
        m_selected = index;
    }
}

// The old key is erased and the new one added so m_index stays in step. Renaming an item to its
// own name passes the check because existing->second is that item.
void LCDBParameter::SetName(const WideString& name) {
    Item* item = Selected();
    if (item == nullptr) {
        return;
    }
    AnsiString newName(name);
    LLetterString key(newName);
    auto existing = m_index.find(key);
    if (existing != m_index.end() && existing->second != item) {
        return; // another item has that name: names stay unique
    }
    m_index.erase(LLetterString(item->name));
    item->name = newName;
    m_index.emplace(key, item);
}

AnsiString LCDBParameter::Value() {
    Item* item = Selected();
    return item ? item->value : AnsiString();
}

int LCDBParameter::Type() {
    Item* item = Selected();
    return item ? item->type : -1;
}

void LCDBParameter::Clear() {
    // m_index holds raw pointers owned by m_items, so it is emptied first and never points at
    // destroyed items.
    m_index.clear();
    m_items.clear();
    m_selected = -1;
}

void LCDBParameter::Assign(LCDBParameter* source) {
    // The self check must come before Clear, which would otherwise empty the source before it is
    // read.
    if (source == this) {
        return;
    }
    Clear();
    if (source == nullptr) {
        return;
    }
    // Items are copied in the source's m_items order; blobs become independent memory copies and
    // nested collections are copied recursively. The source blob is left rewound to position 0.
    for (const auto& from : source->m_items) {
        Add(from->name);
        Item* item = Selected();
        item->type = from->type;
        item->value = from->value;
        if (from->blob) {
            auto copy = std::make_unique<LMemoryStream>();
            from->blob->SetPosition(0);
            copy->CopyFrom(*from->blob, from->blob->Size());
            copy->SetPosition(0);
            item->blob = std::move(copy);
        }
        if (from->nested) {
            item->nested = std::make_unique<LCDBParameter>();
            item->nested->Assign(from->nested.get());
        }
    }
    // After copying, the first item is selected, or none when the source was empty.
    m_selected = Count() > 0 ? 0 : -1;
}

// Reads the source in Item(i) order. Nested entries (type 132) recurse through Assign. Entries
// typed lftLongBinary are copied with the source blob's position restored. Every other type goes
// through SetText and so ends up as lftText.
void LCDBParameter::Assign(LPDBParameters* source) {
    Clear();
    if (source == nullptr) {
        return;
    }
    for (int i = 0; i < source->Count(); ++i) {
        LPDBParameter* from = source->Item(i);
        Add(from->ParamName());
        Item* item = Selected();
        if (from->Type() == 132) {
            item->nested = std::make_unique<LCDBParameter>();
            item->nested->Assign(from->Param());
            item->type = 132;
        } else if (from->Type() == lftLongBinary) {
            LStream* blob = from->Blob();
            auto copy = std::make_unique<LMemoryStream>();
            unsigned long long keep = blob->Position();
            blob->SetPosition(0);
            copy->CopyFrom(*blob, blob->Size());
            blob->SetPosition(keep);
            copy->SetPosition(0);
            item->blob = std::move(copy);
            item->type = lftLongBinary;
        } else {
            SetText(from->Text());
        }
    }
    m_selected = Count() > 0 ? 0 : -1;
}

// The header lines are logged only at detail debug level and only when the stream already holds
// more than 4 bytes; the tree is then written with an empty indent.
void LCDBParameter::SaveParam(LMemoryStream& stream) {
    if (stream.Size() > 4 && GetLogDebugLevel(kDebugDetail)) {
        const wchar_t* rule = L"---------------------------------";
        LogEvent(kLogInformation, L"Param", rule);
        LogEvent(kLogInformation, L"Param", L"Name|Type|Value");
        LogEvent(kLogInformation, L"Param", rule);
    }
    SaveParam(stream, "");
}

// Writes a 32-bit count, then for each item its name, its 32-bit type and a payload. Text items
// write their text, lftLongBinary items a 32-bit byte size plus the bytes. Type 132 writes a
// nested block by this same method, or a count of 0 if the item has none. Any other type writes a
// 32-bit 0. Items follow m_index's iteration order rather than m_items order.
void LCDBParameter::SaveParam(LMemoryStream& stream, const AnsiString& indent) {
    const bool log = GetLogDebugLevel(kDebugDetail);
    WriteInt32(stream, Count());
    for (const auto& entry : m_index) {
        const Item& item = *entry.second;
        WriteText(stream, item.name);
        WriteInt32(stream, item.type);
        switch (item.type) {
        case lftText:
            WriteText(stream, item.value);
            if (log) {
                LogEvent(kLogInformation, L"Param", WideString("(" + item.name + ")Text:" + item.value));
            }
            break;
        case lftLongBinary: {
            unsigned long long size = item.blob ? item.blob->Size() : 0;
            WriteInt32(stream, static_cast<std::int32_t>(size));
            if (size > 0) {
                // The blob's position is saved and restored so writing does not disturb other
                // readers of the blob.
                unsigned long long keep = item.blob->Position();
                item.blob->SetPosition(0);
                stream.CopyFrom(*item.blob, size);
                item.blob->SetPosition(keep);
            }
            if (log) {
                LogEvent(kLogInformation, L"Param",
                         WideString(indent + "(" + item.name + ")Binary:Bates<" + AnsiString(size) + ">"));
            }
            break;
        }
        case 132:
            if (log) {
                LogEvent(kLogInformation, L"Param", WideString(indent + "(" + item.name + ")----Item----"));
            }
            if (item.nested) {
                // Each nesting level appends " | " to the indent of its log lines, so a second
                // level logs with " |  | " before the name.
                item.nested->SaveParam(stream, indent + " | ");
            } else {
                WriteInt32(stream, 0);
            }
            break;
        default:
            WriteInt32(stream, 0);
            break;
        }
    }
}
