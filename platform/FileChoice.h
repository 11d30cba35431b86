#pragma once

#include <QString>

// What a file dialog answered: a path when the person confirmed one.
struct FileChoice {
    bool confirmed = false;
    // Empty when the dialog confirmed without an address.
    QString path;

    bool operator==(const FileChoice&) const = default;
};
