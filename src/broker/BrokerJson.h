#pragma once

#include <nlohmann/json.hpp>

namespace kestrivane::broker {

// A JSON value as the store builds it for a request body. Members keep the order in which they
// were written: a body is sent as built, never sorted. Integers stay exact (unsigned 64-bit
// included) and apart from fractions.
using Json = nlohmann::ordered_json;

// A JSON value as read from a broker reply (parseReply, BrokerClient.h). Objects are maps sorted
// by key, so that finding a member (and refusing one named twice) costs a logarithm of the
// object's size rather than a walk through all of it: a reply with many members is read in time
// close to linear in its size. The order of a reply's members has no meaning.
using ReplyJson = nlohmann::json;

} // namespace kestrivane::broker
