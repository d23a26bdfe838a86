// The command dispatcher's argument reading: the input is a call's argument object (JSON text;
// anything else becomes a raw byte payload), read with the key lists and argument types of the
// command table and with every argument type under each key it holds.
//
// What must hold besides no crash: a text argument reads back whole, NUL characters included, and
// whatever reads back holding a NUL is what the commands' NUL check refuses; every error text can
// be answered as JSON; an argument nested beyond the depth limit never reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "shared/json_parse.h"
#include "shared/text.h"

namespace {

using namespace zelvora;
using namespace zelvora::app;
using nlohmann::json;

void check_error(const std::string& error) {
    if (error.empty()) std::abort();  // a failed read always says why
    // The bridge answers a rejection as a JSON string: this must not throw.
    (void)json(sanitize_utf8(error)).dump();
}

template <class T>
void read_one(const shell::InvokePayload& payload, std::string_view key) {
    auto read = read_arg<T>("fuzz_command", payload, key);
    bool too_deep = std::find(payload.too_deep.begin(), payload.too_deep.end(), key) != payload.too_deep.end();
    if (too_deep && read) std::abort();
    if (!read) {
        check_error(read.error());
        return;
    }
    const json* value = find_arg(payload, key);
    auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value || !value->is_string() || value->get_ref<const std::string&>() != *read)
            std::abort();
        if (has_nul(*read) && !holds_nul_path(payload, key)) std::abort();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (!value || !value->is_array() || value->size() != read->size()) std::abort();
        for (size_t i = 0; i < read->size(); ++i) {
            if ((*value)[i].get_ref<const std::string&>() != (*read)[i]) std::abort();
            if (has_nul((*read)[i]) && !holds_nul_path(payload, key)) std::abort();
        }
    }
}

template <class T>
void read_both(const shell::InvokePayload& payload, std::string_view key) {
    read_one<T>(payload, key);
    read_one<std::optional<T>>(payload, key);
}

template <class... A, size_t N>
void read_row(const shell::InvokePayload& payload, const Keys<N>& keys) {
    auto read = read_args<A...>("fuzz_command", payload, keys);
    if (!read) check_error(read.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Read as the bridge reads a call's arguments: each held to the depth limit on its own.
    shell::InvokePayload payload;
    if (auto parsed = parse_json_limiting_each(text, 2)) {
        payload = shell::payload_from_arguments(std::move(parsed->value), parsed->too_deep, json::json_pointer());
    } else {
        payload.json = json();
        payload.raw = std::string(text);
    }

    // The argument lists of the command table.
    read_row<std::string, bool, std::string, uint32_t>(payload,
                                                       Keys{"mode", "hasGap", "theme", "minColumnWidth"});
    read_row<bool, bool>(payload, Keys{"startupEnabled", "startupDesktopBackground"});
    read_row<std::vector<std::string>>(payload, Keys{"paths"});
    read_row<std::vector<std::string>, std::string>(payload, Keys{"paths", "destinationPath"});
    read_row<std::optional<ImageCursor>, int64_t>(payload, Keys{"cursor", "limit"});
    read_row<bool, std::string>(payload, Keys{"thumbnailEnabled", "thumbnailDir"});
    read_row<std::string, std::string>(payload, Keys{"xaiKey", "generatedContentDir"});
    read_row<std::string, std::string>(payload, Keys{"dataUri", "sourcePath"});

    // Every argument type under each key the input holds (a few at most, to keep runs quick).
    if (payload.json.is_object()) {
        std::vector<std::string> keys = payload.too_deep;
        for (const auto& [key, value] : payload.json.items()) keys.push_back(key);
        size_t n = 0;
        for (const std::string& key : keys) {
            if (++n > 4) break;
            read_both<bool>(payload, key);
            read_both<std::string>(payload, key);
            read_both<int64_t>(payload, key);
            read_both<uint64_t>(payload, key);
            read_both<uint32_t>(payload, key);
            read_both<uint8_t>(payload, key);
            read_both<std::vector<std::string>>(payload, key);
            read_both<ImageCursor>(payload, key);
            read_both<std::vector<EditorSessionMessage>>(payload, key);
            read_both<XaiEditArchiveEntry>(payload, key);
            read_both<json>(payload, key);
        }
    } else {
        read_both<std::string>(payload, "path");
    }
    return 0;
}
