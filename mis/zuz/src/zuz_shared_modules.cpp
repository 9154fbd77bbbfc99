// The shared-object, map and collection classes the server serves: a reference to each
// module's step keeps its library, and with it its start-up step, in the program.
#include "mis/Coll.h"
#include "mis/Map.h"
#include "mis/SharedObj.h"

char (*volatile keep_shared_modules[])(void*) = {&sharedobj_init, &map_step, &coll_step};
