#pragma once

#include "kit/agent/AgentServer/Confined.h"
#include "kit/agent/Files.h"

// The agent's trash: an item found by descriptors goes to the trash by them, into the home folder's
// trash where it lies on that file system, else into `.Trash-<uid>` at the top of its own; the trash's
// folders are found and checked like any path of a request.
namespace LMAgentTrash {

// "не в корзину: " + the path when it cannot go.
LMFilesStatus put(const LMConfined::Area& area, const LMConfined::Place& place);

} // namespace LMAgentTrash
