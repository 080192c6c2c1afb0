#include "platform/db/DataLinks.h"

#include <map>
#include <vector>

namespace {
struct Registry {
  std::map<std::string, TDataSource*> published;
  std::vector<std::pair<std::string, std::function<void(TDataSource*)>>> pending;
};
Registry& Links() {
  static Registry registry;
  return registry;
}
}  // namespace

void PublishDataSource(const std::string& qualifiedName, TDataSource* source) {
  Links().published[qualifiedName] = source;
}

void WithdrawDataSource(TDataSource* source) {
  auto& published = Links().published;
  for (auto it = published.begin(); it != published.end();)
    it = it->second == source ? published.erase(it) : std::next(it);
}

void RequestDataSource(const std::string& qualifiedName, std::function<void(TDataSource*)> bind) {
  Links().pending.emplace_back(qualifiedName, std::move(bind));
}

void ResolvePendingLinks() {
  auto& links = Links();
  for (auto it = links.pending.begin(); it != links.pending.end();) {
    auto found = links.published.find(it->first);
    if (found == links.published.end()) {
      ++it;
      continue;
    }
    auto bind = std::move(it->second);
    it = links.pending.erase(it);
    bind(found->second);
  }
}
