/*
 * Turns a thrown AppError into a return value; an exception of another type passes through to the
 * caller.
 */
#include "support/thrown_error.h"

#include <gtest/gtest.h>

namespace tsr::testing {

AppError appErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "no AppError was thrown";
  return AppError::unimplemented();
}

}  // namespace tsr::testing
