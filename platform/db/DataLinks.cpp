/*
 * Keeps one process-wide registry: data sources published by qualified name, and bind requests
 * waiting for a name. ResolvePendingLinks gives each waiting request whose name has been published
 * its source, removing the request first; requests whose name is still unknown stay pending for a
 * later call.
 */
#include "platform/db/DataLinks.h"

#include <map>
#include <vector>

namespace {
struct Request {
  std::uint64_t id;
  std::string name;
  std::function<void(TDataSource*)> bind;
};
struct Registry {
  std::map<std::string, TDataSource*> published;
  std::vector<Request> pending;
  std::uint64_t lastId = 0;
};
Registry& Links() {
  static Registry registry;
  return registry;
}
}  // namespace

void PublishDataSource(const std::string& qualifiedName, TDataSource* source) {
  // Publishing a name again replaces the source held under it.
  Links().published[qualifiedName] = source;
}

void WithdrawDataSource(TDataSource* source) {
  auto& published = Links().published;
  // Erases every name under which this source was published.
  for (auto it = published.begin(); it != published.end();)
    it = it->second == source ? published.erase(it) : std::next(it);
}

std::uint64_t RequestDataSource(const std::string& qualifiedName,
                                std::function<void(TDataSource*)> bind) {
  Registry& links = Links();
  // Ids count up from 1 and are never reused.
  links.pending.push_back({++links.lastId, qualifiedName, std::move(bind)});
  return links.lastId;
}

void WithdrawRequest(std::uint64_t request) {
  std::erase_if(Links().pending, [request](const Request& r) { return r.id == request; });
}

void ResolvePendingLinks() {
  auto& links = Links();
  for (auto it = links.pending.begin(); it != links.pending.end();) {
    auto found = links.published.find(it->name);
    if (found == links.published.end()) {
      ++it;
      continue;
    }
    auto bind = std::move(it->bind);
    // Removed before bind runs, so each request binds at most once.
    it = links.pending.erase(it);
    bind(found->second);
  }
}
