// The "VX GMI" class modules the server serves: a reference to each keeps its library,
// and with it its start-up steps, in the program.
#include "mis/AppDb.h"
#include "mis/Domain.h"
#include "mis/GmiReg.h"
#include "mis/Kernel.h"
#include "mis/User.h"

char (*volatile keep_gmi_modules[])(void*) = {&GmiInitialize, &KernelInitialize, &OlDomainInitialize,
                                              &UserInitialize, &AppDatabaseInitialize};

// The event forwarding discriminator and the secretaries it is composed of.
#include "mis/Efd.h"
#include "mis/Sched.h"
char (*volatile keep_efd_modules[])(void*) = {&efd_callback, &scheduling_pkgs_init, &bkup_destination_init,
                                             &duration_init};
