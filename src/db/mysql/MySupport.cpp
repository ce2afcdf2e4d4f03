// Text conversion for the client library and the field type codes of MySQL column types.
#include "db/mysql/MyRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/LQuery.h"

namespace lfc::detail {

// Null or empty input gives an empty string. Bytes are widened one by one while all are below
// 0x80; the first byte at or above 0x80 drops that copy, and the whole buffer is decoded as UTF-8
// from its start.
WideString FromMyText(const char* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) {
        return WideString();
    }
    // ASCII, the common case, is copied as it is.
    std::wstring text(length, L'\0');
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            return WideString(DecodeCodePage(bytes, length, kCodePageUtf8));
        }
        text[i] = static_cast<wchar_t>(c);
    }
    return WideString(std::move(text));
}

// Always encodes as UTF-8, the encoding FromMyText decodes.
std::string ToMyText(const WideString& text) {
    return EncodeCodePage(text.data(), text.size(), kCodePageUtf8);
}

// Several MySQL types share one code: both decimals give lftNumeric, TIMESTAMP and DATETIME give
// lftTimeStamp, and the three smaller blobs give lftBinary. Any type not listed, such as
// MYSQL_TYPE_INT24 or MYSQL_TYPE_YEAR, gives lftEmpty.
int MyFieldType(enum_field_types type) {
    switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return lftNumeric;
    case MYSQL_TYPE_TINY:
        return lftTinyInt;
    case MYSQL_TYPE_SHORT:
        return lftSmallInt;
    case MYSQL_TYPE_LONG:
        return lftInteger;
    case MYSQL_TYPE_FLOAT:
        return lftSingle;
    case MYSQL_TYPE_DOUBLE:
        return lftDouble;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME:
        return lftTimeStamp;
    case MYSQL_TYPE_LONGLONG:
        return lftBigInt;
    case MYSQL_TYPE_DATE:
        return lftDate;
    case MYSQL_TYPE_TIME:
        return lftTime;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
        return lftText;
    case MYSQL_TYPE_BIT:
        return lftBoolean;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_BLOB:
        return lftBinary;
    case MYSQL_TYPE_LONG_BLOB:
        return lftLongBinary;
    default:
        return lftEmpty;
    }
}

} // namespace lfc::detail
