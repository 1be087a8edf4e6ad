#pragma once

namespace basement {

// Delivers the status and trace messages that wait and ends the two delivery threads. A DLL calls
// this as the very last step of its shut-down export, holding no lock that a receiver takes.
//
// A delivery thread keeps the DLL loaded for as long as it runs. After this call FreeLibrary
// unloads the DLL at once; without it that happens a moment later, when the threads have gone idle
// and ended by themselves. Neither DllMain nor process exit needs any call. The library stays
// usable: the next message starts its thread again.
void StopDeliveryThreads();

}  // namespace basement
