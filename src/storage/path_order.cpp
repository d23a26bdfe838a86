#include "storage/path_order.h"

#include <algorithm>

namespace zelvora::storage {
namespace {

// A path as a sequence of tokens: the prefix, the root, then the names. Tokens of different kinds
// order as prefix, root, name.
struct Token {
    enum Kind { Prefix, Root, Name } kind;
    const PathPrefix* prefix = nullptr;
    std::string_view name;

    std::strong_ordering operator<=>(const Token& other) const {
        if (kind != other.kind) return kind <=> other.kind;
        if (kind == Prefix) return *prefix <=> *other.prefix;
        if (kind == Name) {
            int c = name.compare(other.name);
            return c < 0 ? std::strong_ordering::less
                         : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
        }
        return std::strong_ordering::equal;
    }
    bool operator==(const Token& other) const { return (*this <=> other) == 0; }
};

std::vector<Token> tokens_of(const PathComponents& c) {
    std::vector<Token> out;
    out.reserve(c.names.size() + 2);
    if (c.prefix) out.push_back({Token::Prefix, &*c.prefix, {}});
    if (c.root) out.push_back({Token::Root, nullptr, {}});
    for (auto name : c.names) out.push_back({Token::Name, nullptr, name});
    return out;
}

}  // namespace

std::strong_ordering compare_paths(std::string_view a, std::string_view b, PathSyntax syntax) {
    PathComponents ca = split_path(a, syntax), cb = split_path(b, syntax);
    auto ta = tokens_of(ca), tb = tokens_of(cb);
    // A shorter sequence that agrees as far as it goes sorts first. (A loop, not
    // std::lexicographical_compare_three_way, which libc++ 16 lacks.)
    for (size_t i = 0; i < ta.size() && i < tb.size(); ++i)
        if (auto order = ta[i] <=> tb[i]; order != 0) return order;
    return ta.size() <=> tb.size();
}

bool path_starts_with(std::string_view path, std::string_view base, PathSyntax syntax) {
    PathComponents cp = split_path(path, syntax), cb = split_path(base, syntax);
    auto tp = tokens_of(cp), tb = tokens_of(cb);
    return tb.size() <= tp.size() && std::equal(tb.begin(), tb.end(), tp.begin());
}

bool is_absolute_path(std::string_view path, PathSyntax syntax) {
    PathComponents c = split_path(path, syntax);
    if (syntax == PathSyntax::Posix) return c.root;
    if (!c.prefix) return false;
    if (c.prefix->kind == PrefixKind::Disk) return c.root;
    return true;  // share, device and verbatim prefixes carry their root
}

std::vector<std::string> drop_nested_paths(const std::vector<std::string>& paths,
                                           PathSyntax syntax) {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        bool nested = std::any_of(kept.begin(), kept.end(), [&](const std::string& base) {
            return path_starts_with(path, base, syntax);
        });
        if (!nested) kept.push_back(path);
    }
    return kept;
}

}  // namespace zelvora::storage
