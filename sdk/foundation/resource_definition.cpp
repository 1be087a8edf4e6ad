#include "sdk/foundation/resource_definition.h"

namespace basement {

void CResourceDefinition::Set(uint16_t new_id, const GUID& new_guid, TextRef new_text) {
  id = new_id;
  guid = new_guid;
  text.SetText(new_text);
}

const CUString* FindDefinitionText(const ResourceDefinitions& definitions, const GUID& guid,
                                   uint16_t id) {
  for (const CResourceDefinition& definition : definitions) {
    if (definition.id == id && definition.guid == guid) return &definition.text;
  }
  return nullptr;
}

}  // namespace basement
