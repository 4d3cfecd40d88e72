// Test helper for the error cases, so that they read as rows of a table:
//
//   expectInvalidArgument([&] { gpucompiler::SimpleFunction f(roots); }, "root 1 ");
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// Expects call() to throw std::invalid_argument whose message contains `text` (any message when
// `text` is empty). Failures name the call's place through the caller's SCOPED_TRACE.
inline void expectInvalidArgument(const std::function<void()>& call, const std::string& text) {
  try {
    call();
  } catch (const std::invalid_argument& error) {
    EXPECT_PRED_FORMAT2(testing::IsSubstring, text.c_str(), error.what());
    return;
  } catch (const std::exception& error) {
    ADD_FAILURE() << "threw another exception than std::invalid_argument: " << error.what();
    return;
  }
  ADD_FAILURE() << "no std::invalid_argument was thrown";
}

}  // namespace test_support
