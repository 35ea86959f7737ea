/*
 * Checks how errors of different origins are reduced to one AppError with a kind and, for io, a
 * short cause such as posix_ENOENT. Telemetry gets the code and cause, the message goes into the
 * log description, and the user sees a sentence chosen by the kind or refusal. Platform errors,
 * system errors, other exceptions and thrown values of other types pass through asAppError, which
 * keeps an AppError as it is.
 */
#include "core/foundation/app_error.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/foundation/app_events.h"

namespace tsr {
namespace {

TEST(AppErrorTest, CauseOfPlatformErrors) {
  auto underlying = [](PlatformError e) { return std::make_shared<const PlatformError>(e); };
  PlatformError cocoa{PlatformError::kCocoaDomain, 4, "", nullptr};
  // The outer error gives the prefix. A nested POSIX error replaces the code with its errno name,
  // giving cocoa_ENOENT, while a nested error of another domain is ignored, giving cocoa_4.
  PlatformError cocoaOverPosix{PlatformError::kCocoaDomain, 4, "", underlying(PlatformError::posix(ENOENT))};
  PlatformError cocoaOverOther{PlatformError::kCocoaDomain, 4, "", underlying(PlatformError{"X", 9, "", nullptr})};
  PlatformError other{"SomeDomain", 7, "", nullptr};
  PlatformError otherOverPosix{"SomeDomain", -1, "", underlying(PlatformError::posix(EACCES))};
  // Numbers without an errno name are written as digits, and SomeDomain becomes other, so the
  // domain's own name does not appear in the cause.
  const std::pair<PlatformError, std::string> cases[] = {
      {PlatformError::posix(EACCES), "posix_EACCES"},
      {PlatformError::posix(0), "posix_0"},
      {PlatformError::posix(200), "posix_200"},
      {cocoa, "cocoa_4"},
      {cocoaOverPosix, "cocoa_ENOENT"},
      {cocoaOverOther, "cocoa_4"},
      {other, "other_7"},
      {otherOverPosix, "other_EACCES"},
      {PlatformError::from(std::make_error_code(std::errc::no_space_on_device)), "posix_ENOSPC"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(AppError::cause(error), expected);
}

TEST(AppErrorTest, CauseOfOperationAndErrno) {
  EXPECT_EQ(AppError::cause("write", EINTR), "write_EINTR");
  EXPECT_EQ(AppError::cause("rename", EXDEV), "rename_EXDEV");
  EXPECT_EQ(AppError::cause("open", 150), "open_150");
  EXPECT_EQ(AppError::cause("open", -3), "open_-3");
  EXPECT_EQ(errnoName(0), "0");
  EXPECT_EQ(errnoName(ENOTSUP), "EOPNOTSUPP");  // Linux gives both one value
}

TEST(AppErrorTest, TelemetryPropertiesNeverCarryTheMessage) {
  EXPECT_EQ(AppError::outOfRange().telemetryProperties(),
            (TelemetryProperties{{"code", "out_of_range"}}));
  // The path is in the message alone, so it must not come out with the code and cause.
  EXPECT_EQ(AppError::io("open /secret/path: denied", "open_EPERM").telemetryProperties(),
            (TelemetryProperties{{"code", "io"}, {"cause", "open_EPERM"}}));
  EXPECT_FALSE(AppError::draftCorrupt("x").cause().has_value());
}

TEST(AppErrorTest, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(AppError::io("m", "c"), AppError::io("m", "c"));
  EXPECT_NE(AppError::io("m", "c"), AppError::io("m", "d"));
  EXPECT_NE(AppError::io("m", "c"), AppError::io("n", "c"));
  // The same two numbers swapped between row and column make a different error.
  EXPECT_NE(AppError::notEncodable(1, 2), AppError::notEncodable(2, 1));
  EXPECT_NE(AppError::notIndexed(), AppError::outOfRange());
  EXPECT_EQ(AppError::io("anything", "c").userMessage(),
            "The file could not be read or written. Try again.");
}

// One case and one code for every refusal, each with its own message, so a
// user learns what was wrong and telemetry stays as it was.
TEST(AppErrorTest, RefusalsShareTheCodeAndNameWhatIsWrong) {
  using R = AppError::Refusal;
  // Listed by hand: a refusal added to the enum is checked only once it stands here.
  const std::array<R, 5> refusals{R::outsideTable, R::notText, R::ontoItself, R::noCount,
                                  R::delimiter};
  // Sets drop duplicates, so sizes equal to the number of refusals mean that no two share a text.
  std::set<std::string> messages, descriptions;
  for (R refusal : refusals) {
    const AppError error = AppError::outOfRange(refusal);
    EXPECT_EQ(error.kind(), AppError::Kind::outOfRange);
    EXPECT_EQ(error.refusal(), refusal);
    EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"code", "out_of_range"}}));
    messages.insert(error.userMessage());
    descriptions.insert(error.description());
    for (R other : refusals) {
      EXPECT_EQ(error == AppError::outOfRange(other), refusal == other);
    }
  }
  EXPECT_EQ(messages.size(), refusals.size());
  EXPECT_EQ(descriptions.size(), refusals.size());
  // outsideTable is the default, and its description is the bare name of the case.
  EXPECT_EQ(AppError::outOfRange(), AppError::outOfRange(R::outsideTable));
  EXPECT_EQ(AppError::outOfRange().userMessage(), "That cell is outside the table.");
  EXPECT_EQ(AppError::outOfRange().description(), "outOfRange");
  EXPECT_NE(AppError::outOfRange(R::notText).userMessage().find("UTF-8"), std::string::npos);
}

TEST(AppErrorTest, DescriptionIsTheLogForm) {
  // Text payloads are quoted, numbers are labelled, and a case without payload is its name alone.
  EXPECT_EQ(AppError::io("no modification date", "unknown").description(),
            "io(\"no modification date\", cause: \"unknown\")");
  EXPECT_EQ(AppError::notEncodable(3, 4).description(), "notEncodable(row: 3, column: 4)");
  EXPECT_EQ(AppError::consentStale().description(), "consentStale");
}

// Every way an error reaches a catch: the error itself, or what a catch-all
// or a finished task holds.
TEST(AsAppErrorTest, AnyErrorBecomesAnAppErrorAndAnAppErrorStaysAsItIs) {
  const AppError draft = AppError::draftCorrupt("line 3");
  const PlatformError cocoa{PlatformError::kCocoaDomain, 4, "no such file", nullptr};
  // The standard library words what(), so the expected message is taken from it instead of being
  // spelled out.
  const std::system_error missing(ENOENT, std::generic_category(), "stat");
  struct Case {
    const char* label;
    std::exception_ptr thrown;
    AppError expected;
  };
  // 42 is no std::exception and carries no text, so it gets a fixed one. The null pointer needs
  // the same answer without a rethrow, which is undefined for null.
  const Case cases[] = {
      {"an AppError", std::make_exception_ptr(draft), draft},
      {"a system error", std::make_exception_ptr(missing),
       AppError::io(missing.what(), "posix_ENOENT")},
      {"any other exception", std::make_exception_ptr(std::runtime_error("broken pipe")),
       AppError::io("broken pipe", "other_1")},
      {"a platform error", std::make_exception_ptr(cocoa), AppError::io("no such file", "cocoa_4")},
      {"no exception at all", std::make_exception_ptr(42), AppError::io("unknown error", "other_1")},
      {"nothing", std::exception_ptr(), AppError::io("unknown error", "other_1")},
  };
  for (const Case& c : cases) EXPECT_EQ(asAppError(c.thrown), c.expected) << c.label;

  // The cast hides the static type, so an AppError must be recognised at run time behind a
  // std::exception reference.
  EXPECT_EQ(asAppError(static_cast<const std::exception&>(draft)), draft);
  EXPECT_EQ(asAppError(missing), AppError::io(missing.what(), "posix_ENOENT"));
  EXPECT_EQ(asAppError(cocoa), AppError::io("no such file", "cocoa_4"));
}

}  // namespace
}  // namespace tsr
