#include "kit/agent/Files.h"
