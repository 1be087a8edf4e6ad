#pragma once

#include <cstdint>
#include <memory>

#include "engine/fat/fat_volume.h"

namespace engine {

enum class ListAnswer {
  kStop,
  kDrop,  // The object is gone after the call.
  kLink,  // It is linked to its parent and, if it is a folder, listed in turn.
};

// The first call brings the root, without a parent; the last brings no object.
using FatObjectCallback = ListAnswer (*)(void* user_data, CFsObject* parent, CFsObject* object,
                                         uint32_t clusters_so_far, uint32_t cluster_count);

// Hands over an object for every live file and folder that has clusters, also where its entry looks
// like garbage. `tree`, if given, receives the root with all that was linked. STATUS_CANCELLED
// after a stop.
NTSTATUS ListFatTree(CFatVolume& volume, FatObjectCallback callback, void* user_data,
                     std::unique_ptr<CFsObject>* tree = nullptr);

}  // namespace engine
