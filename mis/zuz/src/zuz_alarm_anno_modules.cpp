// The alarm service list and the annotation database: a reference to each keeps its
// library, and with it its start-up step, in the program.
#include "mis/AlarmSvc.h"
#include "mis/Anno.h"

char (*volatile keep_alarm_module)(void*) = &AlarmSvcInitialize;
bool (*volatile keep_anno_module)(void*) = &annoreg_conf;
