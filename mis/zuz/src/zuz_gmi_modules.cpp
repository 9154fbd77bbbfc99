// The "VX GMI" class modules the server serves: a reference to each keeps its library,
// and with it its start-up steps, in the program.
#include "mis/GmiClasses.h"

char (*volatile keep_gmi_modules[])(void*) = {&GmiInitialize, &KernelInitialize, &OlDomainInitialize,
                                              &UserInitialize, &AppDatabaseInitialize};
