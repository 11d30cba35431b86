#include "kit/agent/Agent.h"
