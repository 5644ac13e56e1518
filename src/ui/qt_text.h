#pragma once

#include <QString>

#include <string>

// Text crossing between the engines (UTF-8 in std::string) and Qt's widgets: the one
// converter every page and dialog uses, so that no page decodes a name its own way.
namespace mailstow {

inline QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string S(const QString& s) {
    return s.toUtf8().toStdString();
}

} // namespace mailstow
