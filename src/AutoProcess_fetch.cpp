// The one-shot URL fetch.
#include "AutoProcess.h"
