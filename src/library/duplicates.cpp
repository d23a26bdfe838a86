#include "library/duplicates.h"
