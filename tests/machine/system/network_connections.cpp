/*
 * Stands in for connecting to and disconnecting from network shares, using two maps that a test
 * can fill and read. Connect checks the request against shares and notes it in connections; the
 * cancel hook takes it out again by the same key.
 */
#include "tests/machine/system/network_connections.h"

#include <winnetwk.h>

#include "tests/machine/device.h"

namespace machine {
namespace {

std::wstring TextOf(const wchar_t* text) { return text != nullptr ? text : L""; }

DWORD Connect(NetworkConnections& network, const NETRESOURCEW& resource,
              const std::wstring& login) {
  const Exclusive exclusive;
  if (resource.dwType != RESOURCETYPE_DISK) return ERROR_BAD_DEV_TYPE;
  if (!TextOf(resource.lpProvider).empty()) return ERROR_BAD_PROVIDER;
  const auto share = network.shares.find(TextOf(resource.lpRemoteName));
  if (share == network.shares.end()) return ERROR_BAD_NET_NAME;
  // The login is compared as one "user:password" string, and missing parts count as empty, so a
  // share open to anybody is listed with ":".
  if (share->second != login) return ERROR_INVALID_PASSWORD;

  const std::wstring local = TextOf(resource.lpLocalName);
  // An existing key is never overwritten. A second connection to Z: fails, whereas repeating one
  // without a local name succeeds and changes nothing.
  const bool added =
      network.connections.emplace(local.empty() ? share->first : local, share->first).second;
  return added || local.empty() ? NO_ERROR : ERROR_ALREADY_ASSIGNED;
}

}  // namespace

NetworkConnections::NetworkConnections(Machine&) {
  connecting_ = Intercept<decltype(WNetUseConnectionW)>(
      L"mpr.dll", "WNetUseConnectionW",
      [this](auto, HWND, NETRESOURCEW* resource, const wchar_t* password, const wchar_t* user,
             auto...) {
        return Connect(*this, *resource, TextOf(user) + L':' + TextOf(password));
      });
  disconnecting_ = Intercept<decltype(WNetCancelConnectionW)>(
      L"mpr.dll", "WNetCancelConnectionW", [this](auto, const wchar_t* name, BOOL) -> DWORD {
        const Exclusive exclusive;
        return connections.erase(name) != 0 ? NO_ERROR : ERROR_NOT_CONNECTED;
      });
}

}  // namespace machine
