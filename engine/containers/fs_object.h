#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/nt.h"
#include "engine/containers/extent.h"

namespace engine {

// Clusters that follow each other both in an object and on the volume.
struct ExtentPart {
  const CExtent* extent;
  int64_t vcn;
  int64_t lcn;
  int64_t clusters;
};

// A file or folder with the clusters that it occupies. Ordered by id.
class CFsObject final : public CListElement, public Pooled<kFsObjectSize> {
 public:
  enum Flag : uint32_t {
    kExtentsValid = 0x1,
    kFolder = 0x4,
    kRoot = 0x40,
    kMetadata = 0x1000,
    kFixedRoot = 0x4000,  // a root folder that lies outside the clusters
  };

  struct Times {
    int64_t creation = 0;
    int64_t modification = 0;
    int64_t access = 0;
  };

  explicit CFsObject(int64_t id = 0, CFsObject* parent = nullptr) : id_(id), parent_(parent) {}
  // Extents that were put into an ordered list must have left it by then: see ClearExtents.
  ~CFsObject() override;

  int64_t id() const { return id_; }
  int64_t FirstKey() const override { return id_; }

  bool Has(Flag flag) const { return (flags_ & flag) != 0; }
  void Set(uint32_t flags) { flags_ |= flags; }
  Times& times() { return times_; }
  const Times& times() const { return times_; }

  const std::wstring& name() const { return name_; }
  void SetName(std::wstring_view name) { name_ = name; }
  bool IsMftFile() const;

  // `root`, then the names from below `ancestor` (null: from the top) down to this object, with
  // one backslash between them.
  std::wstring GetPath(std::wstring_view root = {}, const CFsObject* ancestor = nullptr) const;
  // The same as a counted text that points into `buffer`. False when it is too long for one.
  bool GetPath(UNICODE_STRING& counted, std::wstring& buffer, std::wstring_view root = {},
               const CFsObject* ancestor = nullptr) const;

  CFsObject* parent() const { return parent_; }
  CFsObject* first_child() const { return first_child_.get(); }
  CFsObject* next_sibling() const { return next_sibling_.get(); }
  void LinkChild(std::unique_ptr<CFsObject> child);

  // Appends clusters, or a hole. A new extent with real clusters also goes into `index`.
  void AddExtent(int64_t lcn, int64_t clusters, CSortedList* index = nullptr);
  void IndexExtents(CSortedList& index);
  void ClearExtents(CSortedList* index = nullptr);

  const CExtent* first_extent() const { return first_extent_.get(); }
  // Holes included. Both are empty for an object without extents.
  std::optional<int64_t> GetTotalClusters() const;
  std::optional<int64_t> GetFirstLcn() const;
  uint32_t CountExtents() const { return extent_count_; }
  bool IsFragmented() const { return GetRealExtent(1) != nullptr; }
  // Extents that only a hole keeps apart count as one stretch.
  uint32_t CountContiguousStretches() const;

  static int64_t GetExtentLength(const CExtent& extent) { return extent.vcn_end() - extent.vcn(); }
  static int64_t GetExtentEnd(const CExtent& extent) { return extent.EndKey(); }

  // Null when there are no more. An extent knows the VCN at which it starts.
  const CExtent* GetRealExtent(uint32_t number) const;
  static const CExtent* GetNextRealExtent(const CExtent& extent) { return extent.following(); }

  // Empty for a cluster of another object, and for a VCN in a hole or beyond the end.
  std::optional<int64_t> MapLcnToVcn(int64_t lcn) const;
  std::optional<int64_t> MapVcnToLcn(int64_t vcn) const;
  std::vector<ExtentPart> FindByLcn(int64_t lcn, int64_t clusters) const;
  std::vector<ExtentPart> FindByVcn(int64_t vcn, int64_t clusters) const;

 private:
  std::vector<ExtentPart> FindOverlaps(int64_t (CExtent::*start_of)() const, int64_t start,
                                       int64_t clusters) const;

  int64_t id_;
  Times times_;
  std::wstring name_;
  uint32_t flags_ = 0;
  CFsObject* parent_;
  std::unique_ptr<CFsObject> first_child_;
  CFsObject* last_child_ = nullptr;
  std::unique_ptr<CFsObject> next_sibling_;
  std::unique_ptr<CExtent> first_extent_;
  CExtent* last_extent_ = nullptr;
  uint32_t extent_count_ = 0;
};
static_assert(sizeof(CFsObject) <= kFsObjectSize);

}  // namespace engine
