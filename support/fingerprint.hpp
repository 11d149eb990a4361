// A stable 64-bit fingerprint of a text: FNV-1a over its bytes, then a
// SplitMix64 finaliser so that every bit depends on every byte. The same on
// every machine and in every run, so fingerprints may be stored.
#pragma once

#include <cstdint>
#include <string_view>

namespace cartolane {

class Fingerprint64 {
 public:
  void add(char c) {
    m_h ^= static_cast<unsigned char>(c);
    m_h *= 1099511628211ull;
    ++m_length;
  }
  void add(std::string_view text) {
    for (char c : text) add(c);
  }
  std::uint64_t value() const {
    std::uint64_t h = m_h ^ m_length;
    h += 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

 private:
  std::uint64_t m_h = 14695981039346656037ull;
  std::uint64_t m_length = 0;
};

inline std::uint64_t fingerprint64(std::string_view text) {
  Fingerprint64 f;
  f.add(text);
  return f.value();
}

}  // namespace cartolane
