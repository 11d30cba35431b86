#include "kit/agent/AgentServer.h"
