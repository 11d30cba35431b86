#pragma once

#include "kit/hub/VeltaHub.h"
#include "platform/Fd.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>

// What discovery and the index's run share: the places looked at, in discovery's order.
namespace LMHubWalk {

// One place discovery looks at, whether or not anything is there.
struct Candidate {
    LMHub::Found found;
    // The same place for the `*at` calls: `name` inside the open folder `folder`, or the whole path
    // with AT_FDCWD.
    int folder = AT_FDCWD;
    QByteArray name;
};

// Every place of discovery's list in its order; `projects` holds the projects folder open for as long
// as the candidates are used (names inside it are looked up from there, not along the whole path).
QList<Candidate> candidates(Fd& projects);

} // namespace LMHubWalk
