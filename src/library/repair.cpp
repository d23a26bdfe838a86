#include "library/repair.h"
