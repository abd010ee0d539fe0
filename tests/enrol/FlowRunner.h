#pragma once

#include "broker/BrokerAuthenticationStore.h"
#include "broker/RunStartedFlow.h"
#include "tasks/RunTask.h"

#include <functional>
#include <gtest/gtest.h>

namespace kestrivane::testsupport {

// broker::runStartedFlow, within flowBound: a flow that never ends fails the test.
inline void runStartedFlow(broker::BrokerAuthenticationStore& store, const std::function<void()>& start) {
    if (!broker::runStartedFlow(store, start, flowBound))
        ADD_FAILURE() << "the flow did not finish";
}

} // namespace kestrivane::testsupport
