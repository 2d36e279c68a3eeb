// Fixed-size buffers on the heap, left uninitialised: only what is put there
// is ever read, and the program must run under a small stack limit.
#ifndef TIMECALC_HEAPBUFFER_H
#define TIMECALC_HEAPBUFFER_H

#include <array>
#include <cstddef>
#include <memory>

namespace timecalc {

template <std::size_t Size>
using HeapBuffer = std::unique_ptr<std::array<char, Size>>;

template <std::size_t Size>
[[nodiscard]] HeapBuffer<Size> makeHeapBuffer() {
#ifdef __cpp_lib_smart_ptr_for_overwrite
  return std::make_unique_for_overwrite<std::array<char, Size>>();
#else
  // Standard libraries without make_unique_for_overwrite: the same, by hand.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,modernize-make-unique)
  return HeapBuffer<Size>(new std::array<char, Size>);
#endif
}

}  // namespace timecalc

#endif  // TIMECALC_HEAPBUFFER_H
