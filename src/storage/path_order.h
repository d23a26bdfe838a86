// The path order and containment test that folder lists use.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "storage/paths.h"

namespace zelvora::storage {

// The path order: component by component (prefix, root, names); drive letters without regard to
// case, names as byte strings; a path sorts directly before everything inside it.
std::strong_ordering compare_paths(std::string_view a, std::string_view b,
                                   PathSyntax syntax = kNativePathSyntax);

// Whether `path` lies inside `base` (or is it), tested on whole components.
bool path_starts_with(std::string_view path, std::string_view base,
                      PathSyntax syntax = kNativePathSyntax);

// Whether the path has a prefix and a root where the syntax needs them (POSIX: a leading "/").
bool is_absolute_path(std::string_view path, PathSyntax syntax = kNativePathSyntax);

// The list (in path order) without every path that lies inside a path kept before it.
std::vector<std::string> drop_nested_paths(const std::vector<std::string>& paths,
                                           PathSyntax syntax = kNativePathSyntax);

}  // namespace zelvora::storage
