/*
 * Checks that free_name_key lowercases a path's file name and drops the numbered endings before
 * its extension, so names that could collide once numbered share one key.
 */
#include <gtest/gtest.h>

#include "library/duplicate_moves.h"

namespace zelvora::library {
namespace {

TEST(FreeNameKey, NamesWhoseFreeVariantsMayMeet) {
    struct Case {
        const char* path;
        // In 2024-05-01.jpg both -01 and -05 go, leaving 2024.jpg; a dash without digits after it
        // stays.
        const char* key;
    } cases[] = {
        {"/lib/a.jpg", "a.jpg"},       {"/lib/a-1.jpg", "a.jpg"},     {"/lib/a-1-12.jpg", "a.jpg"},
        {"/lib/A.JPG", "a.jpg"},       {"/lib/a-b.jpg", "a-b.jpg"},   {"/lib/a-.jpg", "a-.jpg"},
        {"/lib/a--1.jpg", "a-.jpg"},   {"/lib/photo.tar.gz", "photo.tar.gz"},
        {"/lib/.jpg", ".jpg"},         {"/lib/.jpg-3", ".jpg"},       {"/lib/notes", "notes"},
        {"/lib/notes-2", "notes"},     {"/lib/-1.jpg", ".jpg"},       {"/lib/2024-05-01.jpg", "2024.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(free_name_key(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace zelvora::library
