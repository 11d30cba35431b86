#pragma once

#include <QString>

// Version texts as the person sees them: without the build suffix a suite version may carry
// ("2.4.1 (118)", "2.4.1+118").
namespace LMVersion {

// `version` with every build suffix removed: a blank and a parenthesised run of letters, digits and
// dots, or a plus sign and such a run, each directly after a digit. Nothing else is trimmed.
QString text(const QString& version);
// "a → b", or "a → новая сборка" when only the build changed.
QString change(const QString& oldVersion, const QString& newVersion);
// `first`, with `second` in parentheses when it is not empty and differs from it.
QString key(const QString& first, const QString& second);
// The bundle's "CFBundleShortVersionString" (from "Contents/Info.plist") when it is a string, else
// `fallback`; either without its build suffix.
QString current(const QString& bundle, const QString& fallback);

} // namespace LMVersion
