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

 private:
  std::vector<std::string> lines_;
};
