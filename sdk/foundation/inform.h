// What a user of the library implements in order to hear from it.
#pragma once

#include <cstdint>

#include "sdk/foundation/hlist.h"

namespace basement {

// A receiver of status messages. Remove it before its destruction begins, or the delivery thread
// may call into an object that is half gone.
class CInform : public HListNode<CInform> {
 public:
  virtual ~CInform();

  // Runs on the delivery thread. The text is never null. An answer other than 0 cancels.
  virtual int32_t Status(int32_t code, int32_t value1, int32_t value2, int32_t value3,
                         int32_t value4, int32_t value5, const wchar_t* text) = 0;

  virtual void Cancel();
};

// A receiver that also answers questions.
class CCommunicate : public CInform {
 public:
  // Runs on the thread that asks. The question is never null; `answer` and its length in bytes are
  // null when the result is all that is wanted.
  virtual int32_t Callback(int32_t code, const wchar_t* question, wchar_t* answer,
                           uint32_t* answer_length) = 0;
};

}  // namespace basement
