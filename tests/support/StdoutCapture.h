// Redirects standard output (descriptor 1) into a file of its own until Stop()
// or destruction.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/TempDir.h"

class StdoutCapture {
 public:
  StdoutCapture() : path_(dir_ / "stdout.txt") {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot capture stdout");
    ::dup2(::fileno(f), STDOUT_FILENO);
    std::fclose(f);
  }
  ~StdoutCapture() { Stop(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // What has been written so far, while the capture goes on.
  std::string SoFar() const {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    return ReadFile(path_);
  }
  // Ends the capture; what was written.
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
      text_ = ReadFile(path_);
    }
    return text_;
  }

 private:
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
  std::string text_;
};
