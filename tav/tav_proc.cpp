// Proc and sysctl files, configuration decoder, control command file. (Being written.)
#include "tav.h"

int register_tav_proc() { return 0; }
int unregister_tav_proc() { return 0; }
void tav_reset_settings() {}
