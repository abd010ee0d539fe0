#pragma once

#include <QString>
#include <ostream>

// Lets test failures show a QString as text instead of its bytes (found by argument-dependent
// lookup, hence in QString's own namespace).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
