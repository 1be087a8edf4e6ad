/*
 * Keeps the machine's devices and symbolic links in one sorted map and resolves NT paths through
 * it. Key brings each name to one spelling and to upper case, for storing as for searching, so
 * that different spellings meet in the same entry. An entry with a device is a device, and one
 * without is a link. Each public method takes the lock for itself.
 */
#include "tests/machine/names.h"

#include "base/text.h"

namespace machine {
namespace {

// Ends the search when links point at each other in a circle.
constexpr int kMostLinksInARow = 32;

std::wstring Respell(const std::wstring& path) {
  for (const std::wstring_view other : {L"\\DosDevices\\", L"\\GLOBAL??\\", L"\\??\\Global\\"}) {
    if (base::StartsWithIgnoreCase(path, other))
      return Respell(L"\\??\\" + path.substr(other.size()));
  }
  constexpr std::wstring_view kRoot = L"\\??\\GLOBALROOT\\";
  return base::StartsWithIgnoreCase(path, kRoot) ? Respell(path.substr(kRoot.size() - 1)) : path;
}

std::wstring Key(const std::wstring& name) { return base::ToUpper(Respell(name)); }

}  // namespace

void Names::AddDevice(std::shared_ptr<Device> device) {
  const base::ScopedLock lock{lock_};
  entries_[Key(device->name())] = {{}, device};
}

void Names::AddLink(const std::wstring& name, const std::wstring& target) {
  const base::ScopedLock lock{lock_};
  // The link keeps its name in the caller's case for Links(), as the key is in upper case.
  entries_[Key(name)] = {{Respell(name), target}, nullptr};
}

void Names::Remove(const std::wstring& name) {
  const base::ScopedLock lock{lock_};
  entries_.erase(Key(name));
}

void Names::RemoveLinksTo(const std::wstring& target) {
  const base::ScopedLock lock{lock_};
  std::erase_if(entries_, [&](const auto& entry) {
    // Compares the target as it was given to AddLink, without respelling. Device entries have an
    // empty target, so `target` must not be empty.
    return base::EqualsIgnoreCase(entry.second.link.target, target);
  });
}

std::optional<std::wstring> Names::LinkTarget(const std::wstring& name) const {
  const base::ScopedLock lock{lock_};
  const auto entry = entries_.find(Key(name));
  if (entry == entries_.end() || entry->second.device) return std::nullopt;
  return entry->second.link.target;
}

std::vector<Names::Link> Names::Links() const {
  const base::ScopedLock lock{lock_};
  std::vector<Link> links;
  for (const auto& [key, entry] : entries_) {
    if (!entry.device) links.push_back(entry.link);
  }
  return links;
}

bool Names::HoldsNamesIn(const std::wstring& folder) const {
  // The backslash is added before Key, because Respell knows "\DosDevices\" only with it. It also
  // keeps "\Device" from matching "\DeviceX".
  const std::wstring prefix = Key(folder.ends_with(L'\\') ? folder : folder + L'\\');
  const base::ScopedLock lock{lock_};
  // The map is sorted, so if any key starts with the prefix, the first one not below it does.
  const auto next = entries_.lower_bound(prefix);
  return next != entries_.end() && next->first.starts_with(prefix);
}

Names::Resolved Names::Resolve(std::wstring path) const {
  const base::ScopedLock lock{lock_};
  for (int links = 0; links < kMostLinksInARow; ++links) {
    const std::wstring key = Key(path);
    auto entry = entries_.end();
    size_t end = 0;
    while (entry == entries_.end() && end < key.size()) {
      // Tries ever longer prefixes that end at a backslash or at the end of the path, so the
      // shortest known name wins.
      end = std::min(key.find(L'\\', end + 1), key.size());
      entry = entries_.find(key.substr(0, end));
    }
    if (entry == entries_.end()) break;
    const std::wstring rest = path.substr(path.size() - (key.size() - end));
    if (entry->second.device) return {entry->second.device, rest};
    path = entry->second.link.target + rest;
  }
  return {nullptr, path};
}

}  // namespace machine
