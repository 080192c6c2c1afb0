// Links made by name between windows and a module's data sources: a request
// waits until its name is published, and one withdrawn before that is never
// bound.
#include <gtest/gtest.h>

#include <memory>

#include "platform/db/DB.h"
#include "platform/db/DataLinks.h"

TEST(DataLinksTest, AWithdrawnRequestIsNeverBoundAndOthersAre) {
  TDataSource source;
  // The request's owner is gone when the name is published: its callback
  // would reach freed memory.
  auto gone = std::make_unique<TDataSource*>(nullptr);
  const std::uint64_t withdrawn =
      RequestDataSource("links.ds", [target = gone.get()](TDataSource* s) { *target = s; });
  TDataSource* kept = nullptr;
  const std::uint64_t resolved =
      RequestDataSource("links.ds", [&kept](TDataSource* s) { kept = s; });
  WithdrawRequest(withdrawn);
  gone.reset();

  ResolvePendingLinks();  // nothing published yet: both wait
  EXPECT_EQ(kept, nullptr);
  PublishDataSource("links.ds", &source);
  ResolvePendingLinks();
  EXPECT_EQ(kept, &source);

  // A resolved request is gone: withdrawing it afterwards changes nothing.
  WithdrawRequest(resolved);
  EXPECT_EQ(kept, &source);
  WithdrawDataSource(&source);
}
