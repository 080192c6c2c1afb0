// Telling every member of a list of pointers, in order, without copying the
// list first: telling the controls that a dataset closed (or the queries that
// their transaction ends) must not fail for want of memory, or they would go
// on showing rows that are gone. A member may remove itself from the list
// while it is told; members added meanwhile are told as well.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T, class F>
void ForEachMember(std::vector<T*>& list, F&& tell) {
  for (std::size_t i = 0; i < list.size();) {
    T* member = list[i];
    tell(member);
    // On after the member where it is now; where it was when it left.
    const auto at = std::find(list.begin(), list.end(), member);
    if (at != list.end()) i = static_cast<std::size_t>(at - list.begin()) + 1;
  }
}
