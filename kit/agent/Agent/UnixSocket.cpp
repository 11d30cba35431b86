#include "kit/agent/UnixSocket.h"
