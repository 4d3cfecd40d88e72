// Test helper for the compilers' failures, so that they read as rows of a table:
//
//   EXPECT_NE(std::string::npos, compileErrorOf([&] { compiler.compile(source); }).find("limit"));
#pragma once

#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "gpucompiler/kernels/compilers.hpp"

namespace compile_test {

// The message of the CompileError that `call` throws; a test failure, and "", for anything else.
template <typename Call>
std::string compileErrorOf(Call call) {
  try {
    call();
    ADD_FAILURE() << "no CompileError was thrown";
  } catch (const gpucompiler::kernels::CompileError& error) {
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "threw another exception than CompileError: " << error.what();
  }
  return {};
}

// The message of the CompileCancelled that `call` throws; a test failure, and "", for anything
// else, another CompileError included.
template <typename Call>
std::string cancelledErrorOf(Call call) {
  try {
    call();
    ADD_FAILURE() << "no CompileCancelled was thrown";
  } catch (const gpucompiler::kernels::CompileCancelled& error) {
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "threw another exception than CompileCancelled: " << error.what();
  }
  return {};
}

}  // namespace compile_test
