// A list of text lines; a query holds its SQL text in one.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Text() joins the lines, each followed by "\n".
class TStringList {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  std::string Text() const;
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }

 private:
  std::vector<std::string> lines_;
};
