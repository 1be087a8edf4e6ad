// A prepared context together with the caller that listens to it.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/passes/methods.h"
#include "engine/text_list.h"
#include "tests/support/test.h"

namespace test {

struct Heard : engine::ProgressReport {
  std::wstring text;  // A copy of the path, which is gone by now.
};

struct Rig {
  explicit Rig(uint32_t method = engine::kZeroMethod) {
    REQUIRE(engine::InitQuorvidex(&context, method) == engine::kOk);
  }

  // The progress callback, for a Rig as the user data.
  static bool Listen(void* user_data, const engine::ProgressReport& report) {
    Rig& rig = *static_cast<Rig*>(user_data);
    rig.reports.push_back({report, report.path ? report.path : L""});
    return !rig.stop_at || !rig.stop_at(rig.reports.back());
  }

  bool WasTold(NTSTATUS status) const {
    return std::ranges::any_of(reports, [&](const Heard& heard) { return heard.status == status; });
  }

  engine::CEraseContext context;
  std::vector<Heard> reports;
  std::function<bool(const Heard&)> stop_at;
};

struct Targets : engine::TextList {
  Targets(std::initializer_list<std::wstring> paths) {
    for (const std::wstring& path : paths) AppendCopy(path);
  }
};

}  // namespace test
