#pragma once

// The testimonial form: a rating, two answers, the name to show and the
// consent; the unfinished form kept as a draft; sending refused while a
// text is out of bounds or holds a link. Main actor only.
//
// The host's openSupportMail opens SupportMail::support itself: going
// through SettingsModel::emailSupport would report "support_mail_opened"
// a second time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/review_poster.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/platform/user_defaults.h"
#include "core/update/maker_addresses.h"

namespace tsr {

class TestimonialForm final : public std::enable_shared_from_this<TestimonialForm> {
 public:
  static constexpr const char* title = "Tell others about Tessarine";
  static constexpr const char* ratingQuestion = "How would you rate Tessarine?";
  static constexpr const char* question1 = "What was the problem before Tessarine?";
  static constexpr const char* question2 = "What is different now?";
  static constexpr const char* nameLabel = "Your name, as you'd like it shown";
  static constexpr const char* nameHint =
      "A first name and an initial is fine. Add what you do if you like.";
  static constexpr const char* namePlaceholder = "Noa T., online shop owner";
  static constexpr const char* smallPrint =
      "We read each one before it goes up. Nothing from your files is sent.";
  static constexpr const char* lowRatingLine = "Something not working? Email support.";
  static constexpr const char* failedLine = "Couldn't send it. Check your connection and try again.";
  static constexpr const char* limitLine = "You've sent three today. Try again tomorrow.";
  static constexpr const char* consentLead = "Brackwell can show these words with the name ";
  static constexpr const char* product = "tessarine";

  static constexpr const char* answer1Key = "testimonial.draft.answer1";
  static constexpr const char* answer2Key = "testimonial.draft.answer2";
  static constexpr const char* nameKey = "testimonial.draft.name";
  static constexpr const char* ratingKey = "testimonial.draft.rating";

  static constexpr size_t kMinTextScalars = 20;
  static constexpr size_t kMaxTextScalars = 1000;
  static constexpr size_t kMaxNameScalars = 60;

  // " on DOMAIN."; "Brackwell can show these words with your name on DOMAIN.".
  static std::string consentTail(const MakerAddresses& addresses = MakerAddresses::build());
  static std::string consentNoName(const MakerAddresses& addresses = MakerAddresses::build());
  // The reviews host with "/v1/reviews/app".
  static std::string endpoint(const MakerAddresses& addresses = MakerAddresses::build());

  // Restores the draft; writes nothing and sends no event.
  static std::shared_ptr<TestimonialForm> make(std::shared_ptr<UserDefaults> defaults,
                                               std::shared_ptr<ReviewPoster> poster,
                                               std::shared_ptr<Telemetry> telemetry,
                                               std::function<void()> openSupportMail,
                                               MainActor& main = MainActor::shared(),
                                               const MakerAddresses& addresses =
                                                   MakerAddresses::build());

  std::function<void()> onChange;

  const std::optional<int64_t>& rating() const { return rating_; }
  const std::string& answer1() const { return answer1_; }
  const std::string& answer2() const { return answer2_; }
  const std::string& name() const { return name_; }
  bool consent() const { return consent_; }
  bool sending() const { return sending_; }
  bool sent() const { return sent_; }
  const std::optional<std::string>& notice() const { return notice_; }

  void setRating(std::optional<int64_t> rating);
  void setAnswer1(std::string text);
  void setAnswer2(std::string text);
  void setName(std::string text);
  void setConsent(bool on);

  // The cleaned answers that are not empty, joined by two LFs.
  std::string text() const;
  std::string cleanedName() const;
  bool canSend() const;
  std::string consentLine() const;
  std::optional<std::string> supportLine() const;

  // None when sending is not allowed now (a send in flight included).
  Task<std::optional<TestimonialOutcome>> send();
  void emailSupport();
  void close();

  // Each text is first made valid UTF-8 (U+FFFD for bad bytes), so counts,
  // checks and body agree. CR LF as LF; TAB, LF and ZWJ kept, other Cc and
  // Cf dropped; White_Space trimmed at both ends.
  static std::string cleanedAnswer(std::string_view text);
  // White_Space as spaces, Cc and Cf dropped (ZWJ too), runs of spaces as one.
  static std::string cleanedNameOf(std::string_view name);
  // Whether the root-locale lower-cased text holds a web address.
  static bool hasLink(std::string_view text);
  static std::string thankYouLine(std::string_view cleanedName);
  // The body as sent: sorted keys.
  std::string reviewBody() const;

 private:
  TestimonialForm(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<ReviewPoster> poster,
                  std::shared_ptr<Telemetry> telemetry, std::function<void()> openSupportMail,
                  MainActor& main, const MakerAddresses& addresses);
  void setText(std::string& field, std::string text);
  void saveDraft();
  void clearDraft();
  void changed();

  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<ReviewPoster> poster_;
  std::shared_ptr<Telemetry> telemetry_;
  std::function<void()> openSupportMail_;
  MainActor* main_;
  std::string endpoint_;
  std::string consentTail_;
  std::string consentNoName_;
  std::optional<int64_t> rating_;
  std::string answer1_;
  std::string answer2_;
  std::string name_;
  bool consent_ = false;
  bool sending_ = false;
  bool sent_ = false;
  bool closed_ = false;
  std::optional<std::string> notice_;
};

}  // namespace tsr
