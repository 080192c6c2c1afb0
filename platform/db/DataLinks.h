// Links between windows and modules made by name ("dmData.dsrMain"): a window
// may name a module's data source before the module exists; the link is made
// as soon as the module has published its components.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TDataSource;

// A module makes one of its data sources known under "<module>.<component>".
void PublishDataSource(const std::string& qualifiedName, TDataSource* source);
// Withdraws everything a module published (when it is freed).
void WithdrawDataSource(TDataSource* source);
// A window asks to be bound to a data source by name; the binding is made by
// ResolvePendingLinks once that name has been published. The result names the
// request for WithdrawRequest.
std::uint64_t RequestDataSource(const std::string& qualifiedName,
                                std::function<void(TDataSource*)> bind);
// Drops a request that has not been resolved yet (a window freed before its
// data source exists); nothing happens for one already resolved or withdrawn.
void WithdrawRequest(std::uint64_t request);
// Makes every pending binding whose data source has been published.
void ResolvePendingLinks();
