// SolvaneUserData is header-only; this unit keeps the record in the library
// so that its header is compiled on its own at least once.
#include "model/SolvaneUserData.h"
