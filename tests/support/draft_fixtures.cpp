/*
 * Lets a test take a thrown AppError as a value, and collects a shell command's standard output
 * into a string.
 */
#include "support/draft_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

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

std::string commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The exit status is dropped, so a failing command yields whatever it printed.
  pclose(pipe);
  return out;
}

}  // namespace tsr::testing
