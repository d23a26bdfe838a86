/*
 * Finds, fetches, checks and installs a newer release of the program. Updater::build refuses
 * settings without endpoints or with one that is not HTTPS, and fills in the platform key; check
 * then asks the endpoints in turn, has parse_release turn an answer into an Update and weighs its
 * version against the current one. The caller carries that Update through download and verify and
 * hands the same package bytes to install, in that order. An Updater holds only its settings and
 * options, so these steps leave no state in it. Failures carry an ErrorKind, which steers check
 * and picks the text shown.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "http/https_client.h"
#include "http/status.h"
#include "platform/executable.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "shared/json_parse.h"
#include "shared/result.h"
#include "shared/text.h"
#include "update/minisign.h"

namespace zelvora::update {
namespace {

Error other(std::string text) { return Error{ErrorKind::Other, std::move(text)}; }

std::string user_agent() { return std::string("zelvora-updater/") + ZELVORA_VERSION; }

// One GET over HTTPS with the updater's settings.
Result<http::Response> http_get(const std::string& url, const char* accept, const Options& options) {
    http::GetRequest request;
    request.url = url;
    request.accept = accept;
    request.user_agent = user_agent();
    // build tests only the endpoints, while the package address comes from the release
    // description, so the limit to HTTPS has to sit on each request.
    request.https_only = true;
    request.timeout_seconds = options.timeout_seconds;
#ifdef ZELVORA_TEST_BUILD
    request.ca_file = options.extra_ca_file;
#endif
    return http::get(request);
}

bool is_https(std::string_view url) { return starts_with_ascii_nocase(url, "https://"); }

// A parsed version; an empty pre means a full release. Build metadata is dropped, as it has no
// part in precedence.
struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Accepts a decimal number without sign or leading zero that fits 64 bits: 0 and 10 pass, 01 and
// 1x do not.
bool parse_number(std::string_view s, uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Metadata goes first because it may hold a dash: 1.2.3+build-7 must not be read as a
    // pre-release. v1.2.3-rc.1+5 gives 1, 2, 3 and the identifiers rc and 1.
    if (size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    std::string_view pre;
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    SemVer v;
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        size_t dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        if (!parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    while (!pre.empty()) {
        size_t dot = pre.find('.');
        std::string_view id = pre.substr(0, dot);
        if (id.empty()) return std::nullopt;
        v.pre.emplace_back(id);
        pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
        // A trailing dot would otherwise end the loop unnoticed; 1.2.3-rc. is refused here.
        if (dot != std::string_view::npos && pre.empty()) return std::nullopt;
    }
    return v;
}

// Orders one pair of pre-release identifiers: two numbers by value, so 2 comes before 10, a number
// before text, and two texts by their characters.
int compare_identifiers(const std::string& a, const std::string& b) {
    uint64_t na, nb;
    bool a_num = parse_number(a, na) || a == "0", b_num = parse_number(b, nb) || b == "0";
    if (a == "0") na = 0;
    if (b == "0") nb = 0;
    if (a_num && b_num) return na < nb ? -1 : (na > nb ? 1 : 0);
    if (a_num) return -1;
    if (b_num) return 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    if (!va || !vb) return std::nullopt;
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(va->major, vb->major)) return c;
    if (int c = cmp(va->minor, vb->minor)) return c;
    if (int c = cmp(va->patch, vb->patch)) return c;
    // With equal numbers a full release outranks its pre-releases: 1.2.3-rc.1 is below 1.2.3.
    if (va->pre.empty() || vb->pre.empty())
        return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
    // The shared identifiers are all equal, so the longer list is the later version: 1.0.0-alpha
    // comes before 1.0.0-alpha.1.
    return cmp(va->pre.size(), vb->pre.size());
}

std::optional<std::string> format_release_date(std::string_view s) {
    // YYYY-MM-DD(T| )HH:MM:SS(.fraction)?(Z|+HH:MM|-HH:MM)
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > s.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The length test comes before the first direct index, so a short text is refused without
    // reading past its end.
    if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, month) ||
        s[7] != '-' || !digits(8, 2, day) ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, hour) || s[13] != ':' ||
        !digits(14, 2, minute) || s[16] != ':' || !digits(17, 2, second))
        return std::nullopt;
    static const int days_in_month[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes the table. February is listed with 29 days and the
    // leap test cuts it back: 2023-02-29 fails, 2024-02-29 passes. Second 60 is let through for
    // leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    size_t pos = 19;
    std::string fraction;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') fraction += s[pos++];
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    }
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";
    char sign = '+';
    int off_h = 0, off_m = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        sign = s[pos];
        if (!digits(pos + 1, 2, off_h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(pos + 4, 2, off_m) || off_h > 23 || off_m > 59)
            return std::nullopt;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // An offset of -00:00 is shown like Z, as +00:00:00.
    if (off_h == 0 && off_m == 0) sign = '+';
    char buf[96];
    // The hour has no leading zero, the fraction has lost its trailing zeros (0 if there was
    // none), and the offset gains a seconds field of 00: 2024-05-01T09:05:07.500+02:00 becomes
    // 2024-05-01 9:05:07.5 +02:00:00.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day,
                  hour, minute, second, fraction.c_str(), sign, off_h, off_m);
    return std::string(buf);
}

namespace {

// The key under "platforms" for this build, or the matching error.
UpdaterResult<std::string> default_target() {
#if defined(__linux__)
    const char* os = "linux";
#else
    return std::unexpected(Error{ErrorKind::UnsupportedOs, "Unsupported operating system"});
#endif
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#elif defined(__i386__)
    const char* arch = "i686";
#elif defined(__arm__)
    const char* arch = "armv7";
#else
    return std::unexpected(Error{ErrorKind::UnsupportedArch, "Unsupported architecture"});
#endif
    // The parts are fixed at compile time: a 32-bit x86 build gives linux-i686 even on a 64-bit
    // kernel.
    return std::string(os) + "-" + arch;
}

}  // namespace

UpdaterResult<Update> parse_release(std::string_view json_text, const std::string& target,
                                    const std::string& current_version) {
    // This kind lets check go on to the next endpoint; the missing platform further down uses
    // Other, which ends the search.
    auto not_found = [] { return std::unexpected(Error{ErrorKind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote"}); };
    auto parsed = parse_json(json_text);
    if (!parsed || !parsed->is_object()) return not_found();
    const nlohmann::json& doc = *parsed;
    auto text_of = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Update update;
    update.current_version = current_version;
    auto version = text_of(doc, "version");
    if (!version || !parse_semver(*version)) return not_found();
    update.version = (*version)[0] == 'v' || (*version)[0] == 'V' ? version->substr(1) : *version;
    // Notes and date may be absent or null, but a value of another type spoils the whole
    // description.
    if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
        if (!notes->is_string()) return not_found();
        update.body = notes->get<std::string>();
    }
    if (auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
        if (!date->is_string()) return not_found();
        auto formatted = format_release_date(date->get<std::string>());
        if (!formatted) return not_found();
        update.date = *formatted;
    }
    // Without platforms the address and signature sit at the top level; with it they come from the
    // target's entry alone, with no fallback.
    const nlohmann::json* source = &doc;
    if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
        if (!platforms->is_object()) return not_found();
        auto entry = platforms->find(target);
        if (entry == platforms->end() || !entry->is_object())
            return std::unexpected(other("the platform `" + target +
                                         "` was not found in the response `platforms` object"));
        source = &*entry;
    }
    auto url = text_of(*source, "url");
    auto signature = text_of(*source, "signature");
    if (!url || !signature) return not_found();
    update.download_url = *url;
    update.signature = *signature;
    return update;
}

UpdaterResult<Updater> Updater::build(const shell::UpdaterSettings& settings, Options options) {
    if (settings.endpoints.empty())
        return std::unexpected(Error{ErrorKind::EmptyEndpoints, "No endpoint configured"});
    for (const auto& endpoint : settings.endpoints)
        if (!is_https(endpoint))
            return std::unexpected(Error{ErrorKind::InsecureTransport, "Endpoint is not HTTPS: " + endpoint});
    if (options.target.empty()) options.target = TRY(default_target());
    Updater u;
    u.settings_ = settings;
    u.options_ = std::move(options);
    return u;
}

// Endpoints are tried in their configured order. A failed request, a status outside 200 to 299 or
// an invalid description moves on to the next; the first usable description settles the result,
// even when it is not newer, and later endpoints are not asked.
UpdaterResult<std::optional<Update>> Updater::check(const std::string& current_version) const {
    std::optional<Error> last;
    for (const auto& endpoint : settings_.endpoints) {
        auto answer = http_get(endpoint, "application/json", options_);
        if (!answer || answer->status < 200 || answer->status > 299) continue;
        auto update = parse_release(answer->body, options_.target, current_version);
        if (!update) {
            last = update.error();
            if (last->kind == ErrorKind::ReleaseNotFound) continue;
            return std::unexpected(*last);
        }
        auto order = compare_versions(update->version, current_version);
        if (!order) return std::unexpected(other("Invalid version in the release: " + update->version));
        if (*order <= 0) return std::optional<Update>();
        return std::optional<Update>(std::move(*update));
    }
    if (last && last->kind != ErrorKind::ReleaseNotFound) return std::unexpected(*last);
    return std::unexpected(Error{ErrorKind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote"});
}

// The package travels over HTTPS only, redirects included, as the release description does.
UpdaterResult<std::string> Updater::download(const Update& update) const {
    // The bytes come back unchecked; verify must pass on them before install.
    auto answer = http_get(update.download_url, "application/octet-stream", options_);
    if (!answer) return std::unexpected(other(answer.error()));
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(other("`Download request failed with status: " +
                                     http::status_text(answer->status) + "`"));
    return std::move(answer->body);
}

// The public key is parsed here and not in build, so a malformed one in the settings shows up only
// at this step.
UpdaterResult<void> Updater::verify(const Update& update, std::string_view package) const {
    auto key = update::parse_public_key(settings_.pubkey);
    if (!key) return std::unexpected(other(key.error()));
    auto signature = update::parse_signature(update.signature);
    if (!signature) return std::unexpected(other(signature.error()));
    auto ok = update::verify(*key, *signature, package);
    if (!ok) return std::unexpected(other(ok.error()));
    return {};
}

// The package bytes become the program file as they are: nothing is unpacked and no signature is
// looked at, so the caller must have run verify on them.
UpdaterResult<void> Updater::install(std::string_view package) const {
    std::string target = options_.executable_path;
    if (target.empty()) target = platform::executable_path();
    if (target.empty()) return std::unexpected(other("Failed to resolve current executable"));
    auto write_failure = [](const std::string& cause) {
        return std::unexpected(other("Failed to write the update: " + cause));
    };
    auto pending = platform::PendingFile::create(target, platform::PendingFile::Commit::Replace, 0755);
    if (!pending) return write_failure(pending.error().message);
    if (auto wrote = platform::write_all(pending->fd(), package); !wrote) return write_failure(wrote.error().message);
    // A mode given at creation can be narrowed by the process umask, so it is set again on the
    // open file.
    if (auto set = platform::set_mode(pending->fd(), 0755); !set) return write_failure(set.error().message);
    // The contents are flushed before the commit puts them in the program's place, to guard
    // against a crash leaving a replaced but half-written program.
    if (auto synced = platform::sync_file(pending->fd()); !synced) return write_failure(synced.error().message);
    if (auto done = pending->commit(); !done)
        return std::unexpected(other("Failed to install the update: " + done.error().message));
    return {};
}

// Only Other leaves the switch and shows the error's own text; the remaining kinds have fixed
// texts, and the two unsupported kinds share one.
std::string describe_update_error(const Error& error) {
    switch (error.kind) {
        case ErrorKind::EmptyEndpoints: return "未配置更新服务";
        case ErrorKind::ReleaseNotFound: return "未找到有效的更新信息";
        case ErrorKind::UnsupportedArch:
        case ErrorKind::UnsupportedOs: return "当前平台不支持应用更新";
        case ErrorKind::InsecureTransport: return "更新服务必须使用 HTTPS endpoint";
        case ErrorKind::Other: break;
    }
    return error.text;
}

}  // namespace zelvora::update
