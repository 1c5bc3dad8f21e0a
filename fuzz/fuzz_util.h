// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// A failed property: report it and abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

// One message in a heap block of exactly its size, so that AddressSanitizer sees any read past
// its end.
struct ExactBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t length = 0;
};

// Splits a stream into messages, each ending with an F7 (the last one may lack it), as the input
// port hands over one SysEx buffer at a time.
inline std::vector<ExactBytes> SplitMessages(const std::uint8_t* data, std::size_t size) {
  std::vector<ExactBytes> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0xF7 && i + 1 != size) continue;
    ExactBytes m;
    m.length = i + 1 - start;
    m.data = std::make_unique<std::uint8_t[]>(m.length);
    for (std::size_t k = 0; k < m.length; ++k) m.data[k] = data[start + k];
    out.push_back(std::move(m));
    start = i + 1;
  }
  return out;
}

}  // namespace fuzz
