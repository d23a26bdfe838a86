// Typed reads of a row's columns, for readers that do not convert between types.
#pragma once

#include <string_view>

#include "shared/result.h"

struct sqlite3_stmt;

namespace zelvora::storage {

// Typed reads of a row's columns, for readers that do not convert between types. `type` is one of
// the library's fundamental types (SQLITE_INTEGER, SQLITE_TEXT, ...). Fails with "Invalid column
// type <Integer, Real, Text, Blob or Null> at index: <index>, name: <the column's name>" when the
// column holds another type.
Status check_column_type(sqlite3_stmt* row, int index, int type);
// The column's text, valid until the statement steps on; the empty text for NULL.
std::string_view column_text_view(sqlite3_stmt* row, int index);

}  // namespace zelvora::storage
