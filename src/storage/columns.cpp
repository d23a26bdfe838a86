/*
 * Reads columns of a statement's current row directly through SQLite. Check the type before taking
 * the text: sqlite3_column_text may convert a number in place, after which sqlite3_column_type is
 * no longer defined.
 */
#include "storage/columns.h"

#include <sqlite3.h>

#include <string>

namespace zelvora::storage {

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

Status check_column_type(sqlite3_stmt* row, int index, int type) {
    int actual = sqlite3_column_type(row, index);
    if (actual == type) return {};
    return fail(std::string("Invalid column type ") + type_name(actual) + " at index: " +
                std::to_string(index) + ", name: " + sqlite3_column_name(row, index));
}

std::string_view column_text_view(sqlite3_stmt* row, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
    // A null pointer stands for SQL NULL, so the caller cannot tell it from empty text here.
    if (!text) return {};
    // The byte count is asked for after the text, so it measures the UTF-8 form, and text with
    // embedded zero bytes keeps its full length.
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row, index)));
}

}  // namespace zelvora::storage
