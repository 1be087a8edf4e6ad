/*
 * Carries out reads, writes, size changes, moves and zeroing of streams that lie in clusters of a
 * medium. An operation loads the stream's layout, whose extents map its clusters in order to
 * places on the medium or to holes; one that changes the layout edits this copy and stores it
 * again. Allocate and Release keep the bitmap in step, and free space is read from it anew each
 * time. Bytes between valid_length and length read as zero, whatever their clusters hold, so Write
 * clears the gap before it raises valid_length.
 */
#include "tests/machine/backend/cluster_file_system.h"

#include <algorithm>

namespace machine::backend {
namespace {

constexpr uint64_t kZeroBlockSize = 1 << 20;

void Append(std::vector<Extent>& extents, const std::vector<Extent>& more) {
  for (const Extent& extent : more) {
    if (extent.count == 0) continue;
    Extent* last = extents.empty() ? nullptr : &extents.back();
    const bool continues =
        last != nullptr &&
        extent.lcn == (last->lcn == kHole ? kHole : last->lcn + int64_t(last->count));
    if (continues) {
      last->count += extent.count;
    } else {
      extents.push_back(extent);
    }
  }
}

bool Holds(const Extent& outer, const Extent& inner) {
  return outer.lcn <= inner.lcn && inner.lcn + inner.count <= outer.lcn + outer.count;
}

}  // namespace

uint64_t Layout::Clusters() const {
  uint64_t count = 0;
  for (const Extent& extent : extents) count += extent.count;
  return count;
}

// Of {100, 4}, {kHole, 2}, {200, 4}, the slice of 4 clusters from 3 is {103, 1}, {kHole, 2}, {200,
// 1}. What lies past the last extent is left out.
std::vector<Extent> Layout::Slice(uint64_t vcn, uint64_t count) const {
  std::vector<Extent> slice;
  uint64_t start = 0;
  for (const Extent& extent : extents) {
    const uint64_t first = std::max(start, vcn);
    const uint64_t end = std::min(start + extent.count, vcn + count);
    if (first < end) {
      const int64_t skipped = extent.lcn == kHole ? 0 : first - start;
      slice.push_back({extent.lcn + skipped, end - first});
    }
    start += extent.count;
  }
  return slice;
}

// The new extents need not cover as many clusters as the old: an empty list cuts the range out,
// and what follows moves up. The bitmap is not touched, so the caller must release or reuse the
// clusters returned.
std::vector<Extent> Layout::Replace(uint64_t vcn, uint64_t count,
                                    const std::vector<Extent>& others) {
  std::vector<Extent> old = Slice(vcn, count);
  std::vector<Extent> joined = Slice(0, vcn);
  Append(joined, others);
  Append(joined, Slice(vcn + count));
  extents = std::move(joined);
  return old;
}

std::vector<Extent> ClusterFileSystem::FreeExtents() {
  const Bytes bitmap = Bitmap(0, DivideRoundingUp(facts_.clusters, 8));
  std::vector<Extent> free;
  for (uint64_t lcn = 0, step = 0; lcn < facts_.clusters; lcn += step) {
    const uint8_t byte = bitmap.at(lcn / 8);
    // The bits past the last cluster in the final byte stand for no cluster, so a byte that is not
    // wholly on the volume is taken bit by bit.
    const bool whole_byte = lcn % 8 == 0 && lcn + 8 <= facts_.clusters;
    step = whole_byte && (byte == 0 || byte == 0xFF) ? 8 : 1;
    if ((byte >> lcn % 8 & 1) != 0) continue;
    if (free.empty() || free.back().lcn + free.back().count != lcn) {
      free.push_back({static_cast<int64_t>(lcn), 0});
    }
    free.back().count += step;
  }
  return free;
}

std::vector<Extent> ClusterFileSystem::Allocate(uint64_t count, std::optional<uint64_t> near) {
  if (count == 0) return {};
  Layout free{.extents = FreeExtents()};
  if (free.Clusters() < count) Refuse(Status::kDiskFull);

  // Free space is taken from start onwards and then from the front. With {10, 5} and {20, 5} free
  // and start 12, two clusters lie before it; the list becomes {12, 3}, {20, 5}, {10, 2}, and a
  // request for 9 ends with cluster 10.
  const uint64_t start = near.value_or(next_lcn_);
  uint64_t before_start = 0;
  for (const Extent& extent : free.extents) {
    before_start += std::min(extent.count, start - std::min<uint64_t>(start, extent.lcn));
  }
  Append(free.extents, free.Replace(0, before_start, {}));

  const std::vector<Extent> taken = free.Slice(0, count);
  for (const Extent& extent : taken) Mark(extent, true);
  next_lcn_ = taken.back().lcn + taken.back().count;
  return taken;
}

void ClusterFileSystem::Release(const std::vector<Extent>& extents) {
  for (const Extent& extent : extents) {
    if (extent.lcn != kHole) Mark(extent, false);
  }
}

// Changes the layout and the bitmap, but leaves storing the layout to the caller. A sparse stream
// grows by a hole in whole units; another one is given clusters, right behind its last if those
// are free.
void ClusterFileSystem::Fit(Layout& layout, uint64_t size) {
  const uint64_t present = layout.Clusters();
  const uint64_t wanted =
      RoundUp(DivideRoundingUp(size, facts_.cluster_size), std::max<uint64_t>(layout.unit, 1));
  if (wanted <= present) {
    Release(layout.Replace(wanted, present - wanted, {}));
  } else if (layout.unit != 0) {
    Append(layout.extents, {{kHole, wanted - present}});
  } else {
    std::optional<uint64_t> end;
    if (present > 0) end = layout.extents.back().lcn + layout.extents.back().count;
    Append(layout.extents, Allocate(wanted - present, end));
  }
}

// The visitor gets a place on the medium, the distance from offset, and a length. With 4096-byte
// clusters {100, 1}, {200, 1} and bytes 1000 to 5000, the pieces are 3096 bytes at distance 0 and
// 904 at distance 3096. Nothing is visited if end is not past offset, which callers rely on.
void ClusterFileSystem::ForEachPiece(const Layout& layout, uint64_t offset, uint64_t end,
                                     const PieceVisitor& visit) const {
  uint64_t start = 0;
  for (const Extent& extent : layout.extents) {
    const uint64_t next = start + extent.count * facts_.cluster_size;
    const uint64_t first = std::max(start, offset);
    if (extent.lcn != kHole && first < std::min(next, end)) {
      visit(OffsetOf(extent.lcn) + first - start, first - offset, std::min(next, end) - first);
    }
    start = next;
  }
}

void ClusterFileSystem::ReadClusters(const Layout& layout, uint64_t offset,
                                     std::span<uint8_t> buffer) const {
  ForEachPiece(layout, offset, offset + buffer.size(), [&](auto at, auto skipped, auto length) {
    medium_.Read(at, buffer.subspan(skipped, length));
  });
}

void ClusterFileSystem::WriteClusters(const Layout& layout, uint64_t offset, ByteSpan data) {
  ForEachPiece(layout, offset, offset + data.size(), [&](auto at, auto skipped, auto length) {
    medium_.Write(at, data.subspan(skipped, length));
  });
}

void ClusterFileSystem::ZeroClusters(const Layout& layout, uint64_t offset, uint64_t end) {
  static const Bytes kZeros(kZeroBlockSize);
  ForEachPiece(layout, offset, end, [&](auto at, auto, auto length) {
    for (uint64_t done = 0; done < length; done += kZeroBlockSize) {
      medium_.Write(at + done, {kZeros.data(), std::min(kZeroBlockSize, length - done)});
    }
  });
}

// The layout must have a unit, and holes are filled for whole units: with 16 clusters of 4096
// bytes, a write of 70000 to 71000 covers clusters 16 to 31.
void ClusterFileSystem::FillHoles(const Stream& stream, Layout& layout, uint64_t offset,
                                  uint64_t end) {
  const uint64_t cluster = facts_.cluster_size;
  const uint64_t unit_size = layout.unit * cluster;
  uint64_t vcn = offset / unit_size * layout.unit;
  for (const Extent& extent : layout.Slice(vcn, RoundUp(end, unit_size) / cluster - vcn)) {
    if (extent.lcn == kHole) {
      layout.Replace(vcn, extent.count, Allocate(extent.count));
      Store(stream, layout);
      ZeroClusters(layout, vcn * cluster,
                   std::min((vcn + extent.count) * cluster, layout.valid_length));
    }
    vcn += extent.count;
  }
}

Bytes ClusterFileSystem::Read(Stream stream, uint64_t offset, uint32_t length) {
  const Layout layout = Load(stream);
  const auto available = [&](uint64_t end) {
    return std::min<uint64_t>(length, end - std::min(end, offset));
  };
  // Cut at length, then filled up to valid_length: with 6000 and 4000, a read of 8192 from 0 gives
  // 4000 stored bytes and 2000 zeros.
  Bytes bytes(available(layout.length));
  ReadClusters(layout, offset, {bytes.data(), available(layout.valid_length)});
  return bytes;
}

void ClusterFileSystem::Write(Stream stream, uint64_t offset, ByteSpan data) {
  const uint64_t end = offset + data.size();
  if (end > Load(stream).length) SetLength(stream, end);
  // Loaded only now, since SetLength stores a changed layout.
  Layout layout = Load(stream);
  if (layout.unit != 0) FillHoles(stream, layout, offset, end);

  // A write past valid_length would bring the old content of the gap into view, so the gap is
  // cleared; without a gap this does nothing.
  ZeroClusters(layout, layout.valid_length, offset);
  WriteClusters(layout, offset, data);
  if (end >= layout.valid_length) {
    // The last sector is written whole.
    ZeroClusters(layout, end, RoundUp(end, medium_.sector_size()));
    layout.valid_length = end;
    Store(stream, layout);
  }
}

void ClusterFileSystem::SetLength(Stream stream, uint64_t length) {
  Layout layout = Load(stream);
  if (length < layout.length || length > layout.Clusters() * facts_.cluster_size) {
    Fit(layout, length);
  }
  layout.length = length;
  layout.valid_length = std::min(layout.valid_length, length);
  Store(stream, layout);
}

void ClusterFileSystem::SetAllocation(Stream stream, uint64_t allocation) {
  Layout layout = Load(stream);
  Fit(layout, std::max(allocation, layout.length));
  Store(stream, layout);
}

// Only clusters that hold valid data are copied: the rest of the target keeps what it had.
void ClusterFileSystem::MoveClusters(Stream stream, uint64_t vcn, Extent target) {
  Layout layout = Load(stream);
  if (target.count == 0 || target.lcn < 0 || target.lcn + target.count > facts_.clusters ||
      vcn >= layout.Clusters()) {
    Refuse(Status::kInvalidParameter);
  }
  const uint64_t count = std::min(target.count, layout.Clusters() - vcn);
  std::vector<Extent> moved = layout.Slice(vcn, count);
  target.count = 0;
  // Holes stay holes and use no room: {100, 2}, {kHole, 4}, {300, 3} moved to 500 become {500, 2},
  // {kHole, 4}, {502, 3}, and the target shrinks to 5 clusters.
  for (Extent& extent : moved) {
    if (extent.lcn == kHole) continue;
    extent.lcn = target.lcn + target.count;
    target.count += extent.count;
  }
  if (std::ranges::none_of(FreeExtents(), [&](Extent free) { return Holds(free, target); })) {
    Refuse(Status::kAlreadyCommitted);
  }

  const uint64_t cluster = facts_.cluster_size;
  const uint64_t valid = DivideRoundingUp(layout.valid_length, cluster);
  Bytes data((std::clamp(valid, vcn, vcn + count) - vcn) * cluster);
  // Read while the layout still names the old clusters, and written once it names the new ones.
  ReadClusters(layout, vcn * cluster, data);
  const std::vector<Extent> old = layout.Replace(vcn, count, moved);
  WriteClusters(layout, vcn * cluster, data);
  Mark(target, true);
  Store(stream, layout);
  Release(old);
}

// Whole units of a sparse stream become holes, and their clusters are not cleared.
void ClusterFileSystem::Zero(Stream stream, uint64_t offset, uint64_t end) {
  Layout layout = Load(stream);
  end = std::min(end, layout.length);
  if (layout.unit != 0) {
    const uint64_t unit_size = layout.unit * facts_.cluster_size;
    // Only units wholly inside the range count, except that a range up to the stream's end takes
    // its last unit whole. With units of 65536 bytes in 4096-byte clusters, 100 to 200000 of a
    // longer stream frees clusters 16 to 47.
    const uint64_t first = DivideRoundingUp(offset, unit_size) * layout.unit;
    const uint64_t last = end == layout.length ? layout.Clusters() : end / unit_size * layout.unit;
    if (first < last) Release(layout.Replace(first, last - first, {{kHole, last - first}}));
    Store(stream, layout);
  }
  // Clears the edges that did not fill a unit; the new holes are passed over.
  ZeroClusters(layout, offset, std::min(end, layout.valid_length));
}

}  // namespace machine::backend
