#include "engine/fat/list_tree.h"

#include <new>

#include "engine/result.h"

namespace engine {
namespace {

CFsObject::Times TimesOf(const DirectoryEntry& entry, int64_t now) {
  const int64_t written = FatTimeToSystemTime(entry.write_date, entry.write_time).value_or(now);
  return {
      .creation = FatTimeToSystemTime(entry.creation_date, entry.creation_time).value_or(written),
      .modification = written,
      .access = FatTimeToSystemTime(entry.access_date, 0).value_or(written)};
}

// Children before siblings. Null behind the last.
CFsObject* NextInTree(CFsObject* object) {
  if (object->first_child()) return object->first_child();
  while (object && !object->next_sibling()) object = object->parent();
  return object ? object->next_sibling() : nullptr;
}

class TreeLister {
 public:
  TreeLister(CFatVolume& volume, FatObjectCallback callback, void* user_data)
      : volume_(volume), callback_(callback), user_data_(user_data) {}

  NTSTATUS List(CFsObject& root) {
    now_ = root.times().modification;
    if (Offer(nullptr, &root) == ListAnswer::kStop) return STATUS_CANCELLED;
    for (CFsObject* object = &root; object; object = NextInTree(object)) {
      if (object->Has(CFsObject::kFolder)) RETURN_UNLESS_SUCCESS(ListFolder(*object));
    }
    clusters_ = volume_.geometry().cluster_count;
    Offer(nullptr, nullptr);
    return STATUS_SUCCESS;
  }

 private:
  ListAnswer Offer(CFsObject* parent, CFsObject* object) const {
    return callback_(user_data_, parent, object, static_cast<uint32_t>(clusters_),
                     volume_.geometry().cluster_count);
  }

  NTSTATUS ListFolder(CFsObject& parent) {
    FatFolder folder;
    RETURN_UNLESS_SUCCESS(volume_.LoadFolder(parent, &folder));
    for (const NamedEntry& live : ListLiveEntries(folder.entries())) {
      const uint32_t first = live.entry.FirstCluster(volume_.geometry().type);
      if (first != 0) RETURN_UNLESS_SUCCESS(ListEntry(parent, live, first));
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS ListEntry(CFsObject& parent, const NamedEntry& named, uint32_t first_cluster) {
    auto object = std::make_unique<CFsObject>(next_id_++, &parent);
    if (named.entry.IsFolder()) object->Set(CFsObject::kFolder);
    object->SetName(named.name);
    object->times() = TimesOf(named.entry, now_);
    RETURN_UNLESS_SUCCESS(volume_.AddChain(first_cluster, *object));
    // Folders that lead back to each other would take up more clusters than there are.
    clusters_ += object->GetTotalClusters().value_or(0);
    if (clusters_ > volume_.geometry().cluster_count) return STATUS_DISK_CORRUPT_ERROR;

    const ListAnswer answer = Offer(&parent, object.get());
    if (answer == ListAnswer::kLink) parent.LinkChild(std::move(object));
    return answer == ListAnswer::kStop ? STATUS_CANCELLED : STATUS_SUCCESS;
  }

  CFatVolume& volume_;
  FatObjectCallback callback_;
  void* user_data_;
  int64_t now_ = 0;
  int64_t next_id_ = 0;
  int64_t clusters_ = 0;
};

}  // namespace

NTSTATUS ListFatTree(CFatVolume& volume, FatObjectCallback callback, void* user_data,
                     std::unique_ptr<CFsObject>* tree) try {
  if (!callback) return STATUS_SUCCESS;
  std::unique_ptr<CFsObject> root;
  RETURN_UNLESS_SUCCESS(volume.MakeRootObject(&root));
  const NTSTATUS status = TreeLister{volume, callback, user_data}.List(*root);
  if (tree) *tree = std::move(root);
  return status;
} catch (const std::bad_alloc&) {
  return STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace engine
