/*
 * Carries a message plus a log and a source text in one exception; the two texts sit in a shared
 * immutable pair, so copying the exception while it propagates duplicates neither string.
 */
#include <memory>
#include <string>
#include <utility>

#include "gpucompiler/kernels/compilers.hpp"

namespace gpucompiler::kernels {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the declared interface
CompileError::CompileError(const std::string& message, std::string log, std::string source)
    : std::runtime_error(message),
      details_(std::make_shared<const std::pair<std::string, std::string>>(std::move(log),
                                                                           std::move(source))) {}

CompileError::~CompileError() = default;

// The reference lasts only while some copy of the exception still holds the pair.
const std::string& CompileError::log() const noexcept { return details_->first; }
const std::string& CompileError::source() const noexcept { return details_->second; }

}  // namespace gpucompiler::kernels
