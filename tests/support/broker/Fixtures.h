#pragma once

#include "broker/TestBroker.h"
#include "text/PercentEncoding.h" // percentEncoded(), for the links the tests build

#include <string>
#include <string_view>
#include <vector>

namespace kestrivane::testsupport {

// A challenge record as the broker serves it for "inspect": the same subject (tenant "tenant-1",
// user "alice") and context (workspace "Finance", from 203.0.113.7 in Lyon, expiring at
// 1893456000) in every test, which only chooses its identifier, digest and scopes.
Json challengeJson(const std::string& id, const std::string& digest,
                   const std::vector<std::string>& requestedScopes = {"mail.read"});

} // namespace kestrivane::testsupport
