#include "engine/containers/fs_object.h"

#include <algorithm>

#include "base/text.h"

namespace engine {

// A tree may be deeper than the stack allows, so each child hands its own children up before it
// goes.
CFsObject::~CFsObject() {
  ClearExtents();
  while (first_child_) {
    if (first_child_->first_child_) {
      last_child_->next_sibling_ = std::move(first_child_->first_child_);
      last_child_ = first_child_->last_child_;
    }
    first_child_ = std::move(first_child_->next_sibling_);
  }
}

bool CFsObject::IsMftFile() const {
  return Has(kMetadata) && base::EqualsIgnoreCase(name_, L"$MFT");
}

std::wstring CFsObject::GetPath(std::wstring_view root, const CFsObject* ancestor) const {
  std::vector<std::wstring_view> names;
  for (const CFsObject* object = this; object && object != ancestor; object = object->parent_) {
    names.push_back(object->name_);
  }
  std::ranges::reverse(names);
  std::wstring path{root};
  for (const std::wstring_view name : names) {
    if (path.ends_with(L'\\') && name.starts_with(L'\\')) path.pop_back();
    if (!path.empty() && !path.ends_with(L'\\') && !name.starts_with(L'\\')) path += L'\\';
    path += name;
  }
  return path;
}

bool CFsObject::GetPath(UNICODE_STRING& counted, std::wstring& buffer, std::wstring_view root,
                        const CFsObject* ancestor) const {
  buffer = GetPath(root, ancestor);
  if (buffer.size() >= base::kMaxNtTextLength) return false;
  const auto length = static_cast<USHORT>(buffer.size() * sizeof(wchar_t));
  counted = {length, static_cast<USHORT>(length + sizeof(wchar_t)), buffer.data()};
  return true;
}

void CFsObject::LinkChild(std::unique_ptr<CFsObject> child) {
  child->parent_ = this;
  std::unique_ptr<CFsObject>& place = last_child_ ? last_child_->next_sibling_ : first_child_;
  place = std::move(child);
  last_child_ = place.get();
}

void CFsObject::AddExtent(int64_t lcn, int64_t clusters, CSortedList* index) {
  if (clusters <= 0) return;
  const CExtent* const last = last_extent_;
  const bool continues_last = last && last->is_real() && lcn == last->EndKey() &&
                              last->clusters() == GetExtentLength(*last);
  if (!last || (lcn != kHoleLcn && !continues_last)) {
    auto extent = std::make_unique<CExtent>(*this, last_extent_, lcn);
    if (index && extent->is_real()) index->Insert(*extent);
    std::unique_ptr<CExtent>& place = last ? last_extent_->following_ : first_extent_;
    place = std::move(extent);
    last_extent_ = place.get();
    ++extent_count_;
  }
  last_extent_->vcn_end_ += clusters;
  if (lcn != kHoleLcn) last_extent_->real_end_ += clusters;
}

void CFsObject::IndexExtents(CSortedList& index) {
  for (CExtent* extent = first_extent_.get(); extent; extent = extent->following_.get()) {
    if (extent->is_real() && !index.Contains(*extent)) index.Insert(*extent);
  }
}

void CFsObject::ClearExtents(CSortedList* index) {
  while (first_extent_) {
    if (index) index->Remove(*first_extent_);
    first_extent_ = std::move(first_extent_->following_);
  }
  last_extent_ = nullptr;
  extent_count_ = 0;
  flags_ &= ~kExtentsValid;
}

std::optional<int64_t> CFsObject::GetTotalClusters() const {
  return last_extent_ ? std::optional{last_extent_->vcn_end()} : std::nullopt;
}

std::optional<int64_t> CFsObject::GetFirstLcn() const {
  return first_extent_ ? std::optional{first_extent_->lcn()} : std::nullopt;
}

uint32_t CFsObject::CountContiguousStretches() const {
  uint32_t stretches = 0;
  int64_t end = kHoleLcn;
  for (const CExtent* extent = GetRealExtent(0); extent; extent = GetNextRealExtent(*extent)) {
    if (extent->lcn() != end) ++stretches;
    end = GetExtentEnd(*extent);
  }
  return stretches;
}

const CExtent* CFsObject::GetRealExtent(uint32_t number) const {
  const CExtent* extent = first_extent();
  if (extent && !extent->is_real()) extent = extent->following();
  for (; extent && number > 0; --number) extent = GetNextRealExtent(*extent);
  return extent;
}

std::optional<int64_t> CFsObject::MapLcnToVcn(int64_t lcn) const {
  const std::vector<ExtentPart> parts = FindByLcn(lcn, 1);
  return parts.empty() ? std::nullopt : std::optional{parts.front().vcn};
}

std::optional<int64_t> CFsObject::MapVcnToLcn(int64_t vcn) const {
  const std::vector<ExtentPart> parts = FindByVcn(vcn, 1);
  return parts.empty() ? std::nullopt : std::optional{parts.front().lcn};
}

std::vector<ExtentPart> CFsObject::FindByLcn(int64_t lcn, int64_t clusters) const {
  return FindOverlaps(&CExtent::lcn, lcn, clusters);
}

std::vector<ExtentPart> CFsObject::FindByVcn(int64_t vcn, int64_t clusters) const {
  return FindOverlaps(&CExtent::vcn, vcn, clusters);
}

std::vector<ExtentPart> CFsObject::FindOverlaps(int64_t (CExtent::*start_of)() const, int64_t start,
                                                int64_t clusters) const {
  std::vector<ExtentPart> parts;
  for (const CExtent* extent = GetRealExtent(0); extent; extent = GetNextRealExtent(*extent)) {
    const int64_t relative_start = start - (extent->*start_of)();
    const int64_t from = std::max<int64_t>(relative_start, 0);
    const int64_t to = std::min(relative_start + clusters, extent->clusters());
    if (from < to) parts.push_back({extent, extent->vcn() + from, extent->lcn() + from, to - from});
  }
  return parts;
}

}  // namespace engine
