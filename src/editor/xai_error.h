// The user text for a refusal of the image service, made from the answer's status and body.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvora::editor {

// The trimmed text of the first pointer (RFC 6901), in list order, whose target is a string that
// is not blank; nothing when none qualifies. A target of another type does not stop the search.
std::optional<std::string> string_at_json_pointers(const nlohmann::json& value,
                                                   std::initializer_list<std::string_view> pointers);

// The user text for an answer whose status is outside 200 to 299. Never fails.
std::string describe_xai_error(uint16_t status, std::string_view body);

}  // namespace zelvora::editor
