#include "platform/rtl/Resources.h"

#include <deque>

#include "platform/rtl/SysUtils.h"

namespace {
// Registration happens while the units initialise, so the registry is built on
// first use rather than relying on the order of static initialisation.
std::deque<TResource>& Registry() {
  static std::deque<TResource> registry;
  return registry;
}
}  // namespace

void RegisterResource(std::string_view name, std::string_view type,
                      const std::vector<std::string_view>& pieces) {
  TResource entry{std::string(name), AsciiUpperCase(type), {}};
  size_t total = 0;
  for (auto piece : pieces) total += piece.size();
  entry.Value.reserve(total);
  for (auto piece : pieces) entry.Value.append(piece);
  Registry().push_back(std::move(entry));
}

void RegisterResource(std::string_view name, std::string_view type,
                      std::initializer_list<std::string_view> pieces) {
  RegisterResource(name, type, std::vector<std::string_view>(pieces));
}

const TResource* FindResource(std::string_view name) {
  for (const auto& entry : Registry())
    if (entry.Name == name) return &entry;
  return nullptr;
}
