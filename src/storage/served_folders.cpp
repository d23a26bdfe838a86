#include "storage/served_folders.h"

#include <sys/stat.h>

#include <algorithm>

#include "shell/app.h"
#include "storage/settings.h"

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

Result<std::vector<std::string>> read_source_paths(Database& db) {
    auto stmt = db.prepare("SELECT path FROM source_paths ORDER BY path COLLATE NOCASE");
    if (!stmt) return fail("Failed to read source paths: " + stmt.error());
    std::vector<std::string> paths;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail("Failed to collect source paths: " + row.error());
        if (!*row) break;
        paths.push_back(stmt->column_text(0));
    }
    return paths;
}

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

Status allow_asset_dir(shell::AssetScopeHandle& scope, std::string_view folder) {
    std::string given(folder);
    std::string path = given;
    struct stat st;
    if (::stat(given.c_str(), &st) == 0) {
        auto canonical = canonicalize_path(given);
        if (!canonical) {
            // canonicalize_path names the path; this message names the folder as passed in.
            std::string cause = canonical.error();
            std::string lead = "Failed to canonicalize path " + given + ": ";
            if (cause.starts_with(lead)) cause.erase(0, lead.size());
            return fail("Failed to canonicalize asset directory " + given + ": " + cause);
        }
        path = std::move(*canonical);
        if (!is_existing_dir(path)) return {};
    }
    if (!is_absolute_path(path)) return {};
    if (auto allowed = scope.allow_directory(path, true); !allowed)
        return fail("Failed to allow asset directory " + path + ": " + allowed.error());
    return {};
}

Status refresh_asset_scope(shell::App& app, Database& db) {
    auto sources = read_source_paths(db);
    if (!sources) return fail(sources.error());
    std::vector<std::string> folders = std::move(*sources);

    auto app_data = resolve_app_data_dir(app);
    if (!app_data) return fail(app_data.error());
    folders.push_back(std::move(*app_data));

    auto generated = read_generated_content_dir(app, db);
    if (!generated) return fail(generated.error());
    folders.push_back(std::move(*generated));

    auto thumbnails = read_thumbnail_dir(app, db);
    if (!thumbnails) return fail(thumbnails.error());
    folders.push_back(std::move(*thumbnails));

    shell::AssetScopeHandle& scope = app.asset_scope();

    std::erase_if(folders, [](const std::string& p) { return !is_absolute_path(p); });
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return compare_paths(a, b) < 0;
    });
    auto repeats = std::unique(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return compare_paths(a, b) == 0;
    });
    folders.erase(repeats, folders.end());

    for (const auto& folder : drop_nested_paths(folders)) {
        if (auto allowed = allow_asset_dir(scope, folder); !allowed) return allowed;
    }
    return {};
}

}  // namespace zelvora::storage
