/*
 * Tells whether two regions cover the same bytes of the same disk.
 */
#include "sdk/storage/model/region.h"

namespace storage {

bool CRegion::IsSamePlace(const CRegion& other) const {
  return start == other.start && length == other.length && disk_number == other.disk_number;
}

}  // namespace storage
