// The nerve-center class module the server serves: a reference to its start-up steps keeps
// its library, and with it the steps, in the program.
#include "nc_reg.h"

char (*volatile keep_nc_modules[])(void*) = {&varaz_conf, &nc_poll_conf, &nc_mdef_conf,
                                            &nc_cond_conf, &minigreg_conf, &nc_at_conf};
