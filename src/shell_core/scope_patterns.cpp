/*
 * Decides which local paths a page may load by matching them against lists of allowed and denied
 * glob patterns. A pattern first has its leading variable replaced by an escaped folder and is
 * then stored as text. Each check splits pattern and path into components, compiles the pattern's
 * components into tokens and matches on two levels: characters within a component, and components
 * along the path. The two lists are shared between callers and guarded by one mutex, while the
 * folders are fixed at construction.
 */
#include "shell_core/scope_patterns.h"

#include "platform/app_dirs.h"

namespace zelvora::shell_core {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A star is only a marker here: `matches` refuses it, and `component_matches` works out how many
// characters it takes.
struct Token {
    enum Kind { Literal, One, Star, Class } kind = Literal;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;  // for Class

    bool matches(char c) const {
        switch (kind) {
            case Literal: return lower(ch) == lower(c);
            case One: return true;
            case Star: return false;
            case Class: {
                bool in = false;
                for (auto [lo, hi] : ranges) {
                    // The character is tried as it is, in lower and in upper case, so "B" is in
                    // [a-z] and "b" in [A-Z]. Negation is applied after all three, so "[!a]"
                    // refuses "A" as well.
                    if ((c >= lo && c <= hi) || (lower(c) >= lo && lower(c) <= hi) ||
                        (upper(c) >= lo && upper(c) <= hi)) {
                        in = true;
                        break;
                    }
                }
                return in != negated;
            }
        }
        return false;
    }
};

// One component of a pattern ("a*b[0-9]?"), as tokens that each match one character, or a star.
std::vector<Token> compile_component(std::string_view text) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '*') {
            // Adjacent stars mean the same as one, so they are merged.
            if (tokens.empty() || tokens.back().kind != Token::Star) tokens.push_back({Token::Star});
        } else if (c == '?') {
            tokens.push_back({Token::One});
        } else if (c == '[') {
            size_t j = i + 1;
            Token t{Token::Class};
            if (j < text.size() && text[j] == '!') {
                t.negated = true;
                ++j;
            }
            size_t first = j;
            bool closed = false;
            while (j < text.size()) {
                // A "]" right after the opening "[" or "[!" is a member and does not close the
                // class. `escape_glob` depends on this when it writes "]" as "[]]".
                if (text[j] == ']' && j > first) {
                    closed = true;
                    break;
                }
                char lo = text[j];
                // A "-" directly before the closing "]" stands for itself: "[a-]" holds "a" and
                // "-".
                if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
                    t.ranges.emplace_back(lo, text[j + 2]);
                    j += 3;
                } else {
                    t.ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            if (closed) {
                tokens.push_back(std::move(t));
                i = j;
            } else {
                // Without a closing "]" the bracket is an ordinary character. `i` stays on it, so
                // the text after it is read again as normal pattern: "[a*" is "[", "a" and a star.
                tokens.push_back({Token::Literal, '['});
            }
        } else {
            tokens.push_back({Token::Literal, c});
        }
    }
    return tokens;
}

// Scans greedily and remembers only the latest star, which first takes no characters.
bool component_matches(const std::vector<Token>& tokens, std::string_view name) {
    // Leading-dot rule: only a literal "." matches a leading ".".
    if (!name.empty() && name.front() == '.') {
        if (tokens.empty() || tokens.front().kind != Token::Literal || tokens.front().ch != '.')
            return false;
    }
    size_t t = 0, n = 0, star = SIZE_MAX, mark = 0;
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].kind != Token::Star && tokens[t].matches(name[n])) {
            ++t;
            ++n;
        } else if (t < tokens.size() && tokens[t].kind == Token::Star) {
            star = t++;
            mark = n;
        } else if (star != SIZE_MAX) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // For "a*bc" and "abbc", the star first takes nothing, "c" fails on the second "b",
            // then the star takes the first "b" and the rest fits. Earlier stars never need
            // another try, as the latest one can absorb whatever they would have.
            t = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Star) ++t;
    return t == tokens.size();
}

// Empty components vanish, so doubled and trailing slashes make no difference and "/" has no
// components. The views point into `path`, which must outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

}  // namespace

ScopeFolders scope_folders_from_env(std::string_view identifier) {
    ScopeFolders f;
    f.home = platform::home_dir_from_env();
    // The same folder the rest of the program takes as its application-data folder.
    f.app_data = platform::user_data_dir_from_env() + "/" + std::string(identifier);
    f.app_local_data = f.app_data;
    return f;
}

// Wraps each metacharacter in a class of its own: "a*[1]" becomes "a[*][[]1[]]". A folder named
// "**" therefore cannot turn into the any-depth wildcard.
std::string escape_glob(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        if (c == '*' || c == '?' || c == '[' || c == ']') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

bool glob_matches(std::string_view pattern, std::string_view path) {
    if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
    auto pat = split_components(pattern);
    auto names = split_components(path);
    std::vector<std::vector<Token>> compiled;
    compiled.reserve(pat.size());
    // "**" gets an empty entry only to keep the indexes of `compiled` and `pat` in step; it is
    // handled separately below.
    for (auto p : pat) compiled.push_back(p == "**" ? std::vector<Token>{} : compile_component(p));
    // reach[j]: the first i pattern components can match the first j names.
    std::vector<char> reach(names.size() + 1, 0), next(names.size() + 1, 0);
    reach[0] = 1;
    for (size_t i = 0; i < pat.size(); ++i) {
        std::fill(next.begin(), next.end(), 0);
        if (pat[i] == "**") {
            // Any number of names, none beginning with ".".
            for (size_t j = 0; j <= names.size(); ++j) {
                if (!reach[j]) continue;
                next[j] = 1;
                for (size_t k = j; k < names.size() && names[k].front() != '.'; ++k) next[k + 1] = 1;
            }
        } else {
            for (size_t j = 0; j < names.size(); ++j)
                if (reach[j] && component_matches(compiled[i], names[j])) next[j + 1] = 1;
        }
        reach.swap(next);
    }
    return reach[names.size()] != 0;
}

// The folders must be set before patterns are added, because `resolve` reads them. The order of
// the two lists does not matter, as `is_allowed` looks at denied patterns first.
AssetScope::AssetScope(const shell::AssetScopeConfig& config, const ScopeFolders& folders)
    : folders_(folders) {
    for (const auto& p : config.allowed) allow_pattern(p);
    for (const auto& p : config.denied) deny_pattern(p);
}

std::string AssetScope::resolve(std::string_view pattern) const {
    static const std::pair<std::string_view, std::string ScopeFolders::*> variables[] = {
        {"$APPLOCALDATA", &ScopeFolders::app_local_data},
        {"$APPDATA", &ScopeFolders::app_data},
        {"$HOME", &ScopeFolders::home},
    };
    for (const auto& [name, member] : variables) {
        if (!pattern.starts_with(name)) continue;
        std::string_view rest = pattern.substr(name.size());
        // The name must end at a "/" or at the end of the pattern. "$HOMEWORK/x" is thus not taken
        // for $HOME; it stays unchanged and, lacking a leading "/", matches no path.
        if (!rest.empty() && rest.front() != '/') continue;
        const std::string& folder = folders_.*member;
        // A variable without a folder leaves the pattern unusable: it must not widen to "/".
        if (folder.empty()) return {};
        return escape_glob(folder) + std::string(rest);
    }
    return std::string(pattern);
}

void AssetScope::allow_pattern(std::string pattern) {
    std::string resolved = resolve(pattern);
    if (resolved.empty()) return;
    std::lock_guard lock(mutex_);
    allowed_.push_back(std::move(resolved));
}

void AssetScope::deny_pattern(std::string pattern) {
    std::string resolved = resolve(pattern);
    if (resolved.empty()) return;
    std::lock_guard lock(mutex_);
    denied_.push_back(std::move(resolved));
}

Status AssetScope::allow_directory(const std::string& path, bool recursive) {
    if (!path.starts_with('/')) return fail("not an absolute path");
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string pattern = escape_glob(folder);
    if (pattern != "/") pattern += '/';
    pattern += recursive ? "**" : "*";
    std::lock_guard lock(mutex_);
    allowed_.push_back(std::move(pattern));
    return {};
}

bool AssetScope::is_allowed(const std::string& path) const {
    // A path that matches neither list is refused, so an empty scope allows nothing.
    if (!path.starts_with('/')) return false;
    std::lock_guard lock(mutex_);
    for (const auto& p : denied_)
        if (glob_matches(p, path)) return false;
    for (const auto& p : allowed_)
        if (glob_matches(p, path)) return true;
    return false;
}

std::vector<std::string> AssetScope::allowed_patterns() const {
    // Returns a copy made under the lock, so the caller can read it while patterns are being
    // added.
    std::lock_guard lock(mutex_);
    return allowed_;
}

std::vector<std::string> AssetScope::denied_patterns() const {
    std::lock_guard lock(mutex_);
    return denied_;
}

}  // namespace zelvora::shell_core
