#pragma once

#include "tests/sdk/dyndisk/storage_machine.h"
#include "tests/sdk/dyndisk/volumeclient/fixture.h"

namespace test {

using StorageMachine = WithStorage<ServiceMachine>;
using ThreeDisks = WithThreeDisks<ServiceMachine>;

}  // namespace test
