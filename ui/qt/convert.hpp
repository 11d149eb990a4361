// The window's edge: 8-bit (UTF-8) text to and from QString.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace cartolane {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string u8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace cartolane
