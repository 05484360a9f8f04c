// The module that serves CTestCounter, loaded by the activation tests through the registry.
#include "test_object.h"

ZARN_COM_MODULE_EXPORTS(kTestModule)
