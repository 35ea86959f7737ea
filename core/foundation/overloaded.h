#pragma once

// Lambdas joined into one visitor for std::visit.

namespace tsr {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tsr
