// Atomic access to a plain object that other threads use at the same time, where its type cannot
// be std::atomic (a field of a Windows structure, a byte of a shared buffer). Over the compiler's
// atomic builtins, which every toolchain of the program has: std::atomic_ref needs a newer
// standard library than some of them carry.
#pragma once

namespace plat::atomic {

template <class T>
T Load(const T& object) {
  return __atomic_load_n(&object, __ATOMIC_SEQ_CST);
}

template <class T>
void Store(T& object, T value) {
  __atomic_store_n(&object, value, __ATOMIC_SEQ_CST);
}

// Sets the bits `set` and clears the bits `clear` of `object` in one step.
template <class T>
void SetAndClear(T& object, T set, T clear) {
  T old = Load(object);
  while (!__atomic_compare_exchange_n(&object, &old, static_cast<T>((old & ~clear) | set), true,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

}  // namespace plat::atomic
