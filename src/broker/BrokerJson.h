#pragma once

#include <nlohmann/json.hpp>

namespace kestrivane::broker {

// A JSON value as bodies and replies pass between the store and the broker. Members keep the
// order in which they were written or read: a body is sent as built, never sorted. Integers stay
// exact (unsigned 64-bit included) and apart from fractions.
using Json = nlohmann::ordered_json;

} // namespace kestrivane::broker
