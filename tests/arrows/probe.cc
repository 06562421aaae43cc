// Compiled with the include roots of one subsystem: the header named by
// QEL_PROBE_HEADER either is in reach of that subsystem or the build fails.

#include QEL_PROBE_HEADER
