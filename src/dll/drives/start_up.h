// The life of the storage object, on which the drive view rests.
#pragma once

class CUrmDllEntry {
 public:
  virtual ~CUrmDllEntry() = default;

  // Sets the storage object up, once in the life of the library. False when there is none to be
  // had; the next call then tries again.
  virtual bool Init();

  // Closes the log, destroys the storage object and ends the system library's threads.
  virtual bool Deinit();
};
