#pragma once

#include "kit/look/EnvironmentLook.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Shared by the look file targets: their bytes as a QByteArray, and a stop that the fuzzer reports.
inline QByteArray fuzzBytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline void require(bool holds) {
    if (!holds) std::abort();
}

// Field by field and exact: the file's form must keep every value, not only a tolerant likeness.
inline bool sameChoice(const LMLookChoice& a, const LMLookChoice& b) {
    return a.style == b.style && a.hue == b.hue && a.glass == b.glass && a.tint == b.tint &&
           a.theme == b.theme && a.text == b.text && a.contrast == b.contrast && a.radius == b.radius &&
           a.density == b.density && a.accent == b.accent && a.bg == b.bg && a.ink == b.ink &&
           a.image == b.image && a.font == b.font && a.working == b.working && a.blur == b.blur &&
           a.veil == b.veil;
}
