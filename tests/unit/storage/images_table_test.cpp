#include <gtest/gtest.h>

#include "storage/db.h"
#include "storage/images_table.h"
#include "support.h"

using namespace zelvora::storage;
using storage_test::TempDir;

namespace {

// The multi-row upsert is the single one with more VALUES rows: the same columns, the same
// conflict rule, seven parameters a record in order.
TEST(ImagesTable, ManyRecordUpsertIsTheSingleOneWithMoreRows) {
    EXPECT_EQ(upsert_images_sql(1), kUpsertImageSql);
    const std::string two = upsert_images_sql(2);
    EXPECT_NE(two.find("VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7), (?8, ?9, ?10, ?11, ?12, ?13, ?14)\nON CONFLICT(path)"),
              std::string::npos)
        << two;

    TempDir dir;
    auto db = open_database_at(dir.path() + "/db.sqlite3");
    ASSERT_TRUE(db) << db.error();
    auto statement = db->prepare(two);
    ASSERT_TRUE(statement) << statement.error();
    const std::string_view paths[] = {"/p/a.jpg", "/p/a.jpg"};  // the second row replaces the first
    for (int i = 0; i < 2; ++i) {
        const int at = 7 * i;
        ASSERT_TRUE(statement->bind(at + 1, paths[i]));
        ASSERT_TRUE(statement->bind(at + 2, std::string_view("image")));
        for (int k = 3; k <= 7; ++k) ASSERT_TRUE(statement->bind(at + k, int64_t{10 * i + k}));
    }
    ASSERT_TRUE(statement->run());
    EXPECT_EQ(count_images(*db).value(), 1);
    auto width = db->prepare("SELECT width FROM images");
    ASSERT_TRUE(width && width->step().value());
    EXPECT_EQ(width->column_int64(0), 13);
}

}  // namespace
