// The host kit's request builder for the tests (kc::test names), and the
// checks of option lists that need GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include "hostkit/request_builder.h"

namespace kc::test {

using hostkit::calendarTime;
using hostkit::HostRequest;
using hostkit::OptionChoice;
using hostkit::optionNumbers;
using hostkit::RequestBuilder;
using hostkit::selectedBytes;
using hostkit::setField;

// Success when every node's previous is the node before it (null for the
// first), as in a list the module builds.
::testing::AssertionResult wellLinked(const KeyOptionNode* first);

}  // namespace kc::test
