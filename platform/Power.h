#pragma once

#include <QString>

// Whether the computer runs on mains power, from the kernel's power-supply class.
namespace Power {

// True when a mains or USB supply is online, or when nothing says otherwise (no battery, no
// information): a machine without power information is never held back.
bool onMains(const QString& sysfsRoot = QStringLiteral("/sys/class/power_supply"));

} // namespace Power
