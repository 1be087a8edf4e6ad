#pragma once

#include <list>

#include "sdk/foundation/ustring.h"

namespace basement {

// One entry of a vocabulary: the text of an id in the table that a GUID names.
struct CResourceDefinition {
  CResourceDefinition() = default;
  CResourceDefinition(uint16_t id, const GUID& guid, TextRef text) { Set(id, guid, text); }

  void Set(uint16_t new_id, const GUID& new_guid, TextRef new_text);

  uint16_t id = 0;
  GUID guid = {};
  CUString text;
};

using ResourceDefinitions = std::list<CResourceDefinition>;

// The text of the first definition that matches, or null.
const CUString* FindDefinitionText(const ResourceDefinitions& definitions, const GUID& guid,
                                   uint16_t id);

}  // namespace basement
