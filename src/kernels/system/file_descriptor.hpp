// Internal: an owned POSIX file descriptor, and whole reads and writes through one.
//
//   FileDescriptor file(::open(name, O_RDONLY | O_CLOEXEC));
//   if (!file) return errno;
//   std::vector<char> bytes;
//   if (!readAll(file.get(), bytes)) ...
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace gpucompiler::kernels::detail {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Gives up ownership: the descriptor stays open.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor and says whether the close succeeded (a write may fail only there).
  bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_ = -1;
};

// Reads to the end of the file into `bytes` (appended). False with errno set on a read error.
bool readAll(int fd, std::vector<char>& bytes);

// Writes all of `bytes`. False with errno set on a write error.
bool writeAll(int fd, std::string_view bytes);

}  // namespace gpucompiler::kernels::detail
