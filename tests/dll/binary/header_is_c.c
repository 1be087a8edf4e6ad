/* The public header must compile as C, with nothing before it. */
#include "kvqxurm.h"
