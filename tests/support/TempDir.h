// A temporary directory made for one test and removed with everything in it.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory's path, ending in "/".
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Reads a whole file; throws when it cannot.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
