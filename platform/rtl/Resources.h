// The program's registry of embedded resources: each entry a name, a type held
// in upper case and a value joined from ordered pieces, found by name.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TResource {
  std::string Name;
  std::string Type;
  std::string Value;
};

void RegisterResource(std::string_view name, std::string_view type,
                      const std::vector<std::string_view>& pieces);
void RegisterResource(std::string_view name, std::string_view type,
                      std::initializer_list<std::string_view> pieces);
// The entry registered under the name, or nothing.
const TResource* FindResource(std::string_view name);
