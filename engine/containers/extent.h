#pragma once

#include <cstdint>
#include <memory>

#include "engine/containers/pools.h"
#include "engine/containers/sorted_list.h"

namespace engine {

class CFsObject;

// The cluster number of a hole.
inline constexpr int64_t kHoleLcn = -1;

// Consecutive clusters of a file or folder, with the hole that follows them. Only a hole at the
// very start is an extent of its own. Ordered by cluster number.
class CExtent final : public CListElement, public Pooled<kListNodeSize> {
 public:
  CExtent(CFsObject& owner, CExtent* before, int64_t lcn)
      : owner_(&owner),
        before_(before),
        lcn_(lcn),
        real_end_(before ? before->real_end_ : 0),
        vcn_end_(vcn()) {}

  CFsObject& owner() const { return *owner_; }
  const CExtent* following() const { return following_.get(); }

  bool is_real() const { return lcn_ != kHoleLcn; }
  int64_t lcn() const { return lcn_; }
  int64_t vcn() const { return before_ ? before_->vcn_end_ : 0; }
  int64_t vcn_end() const { return vcn_end_; }
  // Without the hole.
  int64_t clusters() const { return real_end_ - (before_ ? before_->real_end_ : 0); }

  int64_t FirstKey() const override { return lcn_; }
  int64_t EndKey() const override { return lcn_ + clusters(); }

 private:
  friend class CFsObject;

  CFsObject* owner_;
  CExtent* before_;
  std::unique_ptr<CExtent> following_;
  int64_t lcn_;
  int64_t real_end_;  // the running count of real clusters
  int64_t vcn_end_;   // the running count of all clusters
};
static_assert(sizeof(CExtent) <= kListNodeSize);

}  // namespace engine
