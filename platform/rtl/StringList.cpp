/*
 * Ends each line with a newline: "a" and "b" give "a\nb\n", and an empty list gives "".
 */
#include "platform/rtl/StringList.h"

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}
