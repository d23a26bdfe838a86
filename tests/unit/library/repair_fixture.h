// The extension repair's test fixture: a library folder in a test library, the job run on it, and
// misnamed files with their records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "library/repair.h"
#include "shared/records_json.h"
#include "storage/images_table.h"
#include "unit/library/maintenance_env.h"

namespace zelvora {
inline void PrintTo(const RepairSummary& s, std::ostream* os) { *os << serialize_repair_summary(s); }
}  // namespace zelvora

namespace zelvora::testing {

namespace fs = std::filesystem;

class RepairTest : public ::testing::Test {
protected:
    RepairTest() { fs::create_directories(lib); }

    Result<RepairSummary> run(std::vector<std::string> paths) { return library::run_extension_repair(env.app, paths); }
    Result<RepairSummary> run() { return run({lib}); }

    // A file with a record and a thumbnail record.
    void indexed(const std::string& name, const Bytes& bytes) {
        write_file(lib + "/" + name, bytes);
        env.insert(ImageRow{.path = lib + "/" + name});
        env.insert_thumbnail(lib + "/" + name, lib + "/" + name + ".thumb", 1000, 1);
    }

    // `count` PNG files of 3 x 2 named m<i>.jpg, each with a record, written in one transaction.
    void misnamed_with_records(int count) {
        auto db = env.open();
        ASSERT_TRUE(db.execute("BEGIN"));
        storage::ImageWriter insert(db);
        for (int i = 0; i < count; ++i) {
            std::string path = lib + "/m" + std::to_string(i) + ".jpg";
            write_file(path, testing::png_bytes(3, 2));
            ASSERT_TRUE(insert.upsert({path, "image", 1, 1, 1000, 1}, 0));
        }
        ASSERT_TRUE(db.execute("COMMIT"));
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(lib))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), lib).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::LibraryEnv env;
    std::string lib = fs::canonical(env.dir.path()).string() + "/lib";
};

}  // namespace zelvora::testing
