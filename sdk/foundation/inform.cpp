#include "sdk/foundation/inform.h"

#include "sdk/foundation/communication.h"

namespace basement {

CInform::~CInform() {
  if (auto* const channel = CCommuncation::Holder::Existing()) channel->Forget(*this);
}

void CInform::Cancel() { CCommuncation::Instance().Cancel(); }

}  // namespace basement
