#pragma once

// Reading the JSON files of other authenticators. Internal to the transfer library.
#include "transfer/ImportBatch.h"
#include "transfer/TransferError.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrivane::transfer::json {

using Json = nlohmann::json;

// The member, or null when it is absent or JSON null.
inline const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Members of one entry: a value of the wrong type refuses the entry and names the key.
inline std::string text(const Json& object, const char* key, std::string fallback = {}) {
    const Json* value = member(object, key);
    if (!value)
        return fallback;
    if (!value->is_string())
        throw EntryRefused(std::string("\"") + key + "\" is not text");
    return value->get<std::string>();
}

inline std::int64_t integer(const Json& object, const char* key, std::int64_t fallback) {
    const Json* value = member(object, key);
    if (!value)
        return fallback;
    if (value->is_number_integer() &&
        !(value->is_number_unsigned() &&
          value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return value->get<std::int64_t>();
    throw EntryRefused(std::string("\"") + key + "\" is not a whole number");
}

inline std::uint64_t counter(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value)
        return 0;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer())
        throw EntryRefused("the counter is negative");
    throw EntryRefused(std::string("\"") + key + "\" is not a whole number");
}

// The whole file's JSON, or TransferError::damaged.
inline Json parse(std::string_view text, const char* what) {
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        throw TransferError(TransferError::Case::damaged, std::string(what) + " is not valid JSON");
    }
}

[[noreturn]] inline void damaged(const std::string& detail) {
    throw TransferError(TransferError::Case::damaged, detail);
}

} // namespace kestrivane::transfer::json
