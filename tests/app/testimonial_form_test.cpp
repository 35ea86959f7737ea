// The testimonial form: cleaning and limits, links, the draft, and each
// reply of the review service through a poster whose replies the test holds.

#include "core/app/testimonial_form.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>

#include "core/foundation/recording_telemetry.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

using tsr::testing::ManualRuntime;

// Repeats the whole piece, so a two-byte letter taken 1000 times gives 1000 characters in 2000
// bytes.
std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TestimonialTextTest, Cleaning) {
  // Answers may span lines, so tabs and line feeds stay and CR LF becomes a single line feed. A
  // lone carriage return, control characters, the zero width space and direction marks are
  // dropped. The zero width joiner stays, because it joins emoji and some scripts. Spaces are
  // trimmed at both ends, wide and no-break ones included, and a broken byte becomes U+FFFD.
  const std::array<std::pair<std::string, std::string>, 6> answers{{
      {"  Great tool \r\n", "Great tool"},
      {"a\u200Db\u200Bc\u0007\td\re", "a\u200Dbc\td" "e"},
      {"one\r\ntwo", "one\ntwo"},
      {"\u00A0\u2003x\u3000", "x"},
      {"bad \xC3 byte", "bad \uFFFD byte"},
      {"\u202E\u2066", ""},
  }};
  for (const auto& [raw, cleaned] : answers) EXPECT_EQ(TestimonialForm::cleanedAnswer(raw), cleaned) << raw;
  // Names are a single line: each run of white space becomes one space, and the joiner is dropped
  // here, unlike in answers.
  const std::array<std::pair<std::string, std::string>, 4> names{{
      {"  Noa \t T. ", "Noa T."},
      {"No\u200Da\u00A0\u00A0T.", "Noa T."},
      {"\n\n", ""},
      {"x\xFFy", "x\uFFFDy"},
  }};
  for (const auto& [raw, cleaned] : names) EXPECT_EQ(TestimonialForm::cleanedNameOf(raw), cleaned) << raw;
  // The greeting takes the first word and strips its punctuation. In the second case that word is
  // punctuation alone, so nobody is named, although a name follows later.
  const std::array<std::pair<std::string, std::string>, 4> thanks{{
      {"Noa T., online shop owner", "Thank you, Noa."},
      {"...,  Noa", "Thank you."},
      {"", "Thank you."},
      {"J\u00FCrgen!?", "Thank you, J\u00FCrgen."},
  }};
  for (const auto& [name, greeting] : thanks) {
    EXPECT_EQ(TestimonialForm::thankYouLine(name),
              greeting + " We read each one, and yours goes up once we have.") << name;
  }
}

TEST(TestimonialTextTest, Links) {
  const std::array<std::pair<const char*, bool>, 17> cases{{
      {"my shop.u\u212A has it", true},  // KELVIN SIGN lower-cases to k
      {"grown on e.coli in the lab", false},
      {"a: b // c. d", false},
      {"see http://x", true},
      {"see HTTPS://X", true},
      {"www.example", true},
      {"go to WWW.example", true},
      {"awww.no", false},
      {"shop.com", true},
      {"my-shop.COM, nice", true},
      {"visit shop.co.uk", true},
      {"a comedy: shop.comedy", false},
      {"version 2.0 works", false},
      {"mail me at x.dev", true},
      {"it.is fine", false},
      {"\u00C9COLE.IO", true},
      {"nothing here at all", false},
  }};
  for (const auto& [text, link] : cases) EXPECT_EQ(TestimonialForm::hasLink(text), link) << text;
}

// Records each request and then waits on a pool that the test runs by hand, so a send can be
// looked at while it is in flight.
class HeldPoster final : public ReviewPoster {
 public:
  explicit HeldPoster(ManualPool& held) : held_(held) {}
  Task<std::optional<ReviewPostReply>> post(std::string url, std::string json) override {
    // Stored before the wait, so a test can count requests that have had no reply yet.
    posts.emplace_back(std::move(url), std::move(json));
    co_await resumeOn(held_);
    // Taken after the wait, so a test must queue a reply before it runs the pool; the front of an
    // empty queue is undefined.
    std::optional<ReviewPostReply> next = replies.front();
    replies.pop_front();
    co_return next;
  }
  std::vector<std::pair<std::string, std::string>> posts;
  std::deque<std::optional<ReviewPostReply>> replies;

 private:
  // Held by reference, so the pool must outlive the poster; the fixture declares it earlier.
  ManualPool& held_;
};

const char* kDraftKeys[] = {TestimonialForm::answer1Key, TestimonialForm::answer2Key,
                            TestimonialForm::nameKey, TestimonialForm::ratingKey};

// Runs the form on a hand-driven main loop with a separate pool for replies. Nothing moves until a
// test runs one of them, which makes each stage of a send visible.
struct FormFixture : ::testing::Test {
  ManualRuntime rt;
  ManualPool held;
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<HeldPoster> poster = std::make_shared<HeldPoster>(held);
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  MakerAddresses addresses = MakerAddresses::build();
  int mails = 0;
  int changes = 0;
  std::shared_ptr<TestimonialForm> form;

  void SetUp() override {
    rt.main.bindToCurrentThread();
    // Set before the form is made, because the addresses are handed over at that point.
    addresses.reviewsURL = "https://reviews.example";
    addresses.webDomain = "maker.example";
    form = make();
  }
  // Each call builds a new form on the same store, which plays closing the program and finding the
  // draft again.
  std::shared_ptr<TestimonialForm> make() {
    auto made = TestimonialForm::make(defaults, poster, telemetry, [this] { ++mails; }, rt.main,
                                      addresses);
    made->onChange = [this] { ++changes; };
    return made;
  }
  // Brings the form to a state that can be sent; the tests then change one part at a time.
  void fill() {
    form->setRating(5);
    form->setAnswer1("Opening big files took ages.");
    form->setAnswer2("Now it is instant.");
    form->setName("Noa T., online shop owner");
    form->setConsent(true);
  }
  // Performs one whole send with the given reply. An empty reply plays a network failure, and an
  // empty result means that the form refused to send.
  std::optional<TestimonialOutcome> sendWith(std::optional<ReviewPostReply> reply) {
    Task<std::optional<TestimonialOutcome>> sending = form->send();
    rt.runMain();
    // A refused send is finished already and has posted nothing. Its reply must not be queued, or
    // the next send would receive it.
    if (!sending.isReady()) {
      poster->replies.push_back(std::move(reply));
      // Lets the poster take its reply; the form then carries on when the main loop runs again.
      EXPECT_TRUE(held.runOne());
      rt.runMain();
    }
    EXPECT_TRUE(sending.isReady());
    return sending.result();
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : telemetry->events()) names.push_back(e.name);
    return names;
  }
};

TEST_F(FormFixture, RestoresTheDraftAndSavesItAfterEachSetter) {
  // Stored ratings outside 1 to 5 are read as no rating, not moved to the nearest bound.
  const std::array<std::pair<int64_t, std::optional<int64_t>>, 5> ratings{{
      {0, std::nullopt}, {6, std::nullopt}, {-1, std::nullopt}, {3, 3}, {5, 5}}};
  for (const auto& [stored, restored] : ratings) {
    defaults->set(TestimonialForm::ratingKey, stored);
    EXPECT_EQ(make()->rating(), restored) << stored;
  }
  // Two of the draft's keys are set and the others stay absent, so the name is restored as empty
  // text.
  defaults->apply({{TestimonialForm::answer1Key, DefaultsValue(std::string("kept"))},
                   {TestimonialForm::ratingKey, DefaultsValue(int64_t{4})}});
  form = make();
  EXPECT_EQ(form->answer1(), "kept");
  EXPECT_EQ(form->name(), "");
  // Restoring a rating is not a pick by the user and must not be reported as one.
  EXPECT_TRUE(telemetry->events().empty());

  // The same value again changes nothing, so the listener is not called.
  form->setRating(4);
  EXPECT_EQ(changes, 0);
  form->setRating(std::nullopt);
  EXPECT_EQ(changes, 1);
  // Clearing the rating removes its key, since there is no stored number for "none".
  EXPECT_FALSE(defaults->object(TestimonialForm::ratingKey));
  EXPECT_EQ(defaults->string(TestimonialForm::nameKey), "") << "the whole draft is written";
  form->setRating(5);
  EXPECT_EQ(defaults->integer(TestimonialForm::ratingKey), 5);
  form->setRating(9);
  form->setAnswer2("two");
  form->setName("Noa");
  EXPECT_EQ(defaults->string(TestimonialForm::answer2Key), "two");
  EXPECT_EQ(defaults->string(TestimonialForm::nameKey), "Noa");
  form->setConsent(true);
  form->setConsent(true);
  form->setConsent(false);
  // Among the ratings set above, the repeated 4, the cleared one and the out of range 9 give no
  // event. The second consent with the same value gives none either.
  EXPECT_EQ(telemetry->events(), (std::vector<RecordingTelemetry::Event>{
                                     {"review_rating_pick", {{"rating", 5}}},
                                     {"review_consent", {{"on", true}}},
                                     {"review_consent", {{"on", false}}}}));
  EXPECT_EQ(changes, 7);
}

TEST_F(FormFixture, Limits) {
  fill();
  ASSERT_TRUE(form->canSend());
  struct Case {
    std::string answer1;
    std::string answer2;
    bool ok;
  };
  // Both limits count characters of the cleaned text: at least 20 and at most 1000. Two answers of
  // 9 pass because the two line feeds between them count, while 19 alone fails, since no separator
  // is added for an empty second answer. A thousand accented letters pass despite their 2000
  // bytes, and 998 letters with three control characters pass because cleaning removes those.
  const std::array<Case, 6> cases{{
      {repeated("a", 19), "", false},
      {repeated("a", 9), repeated("b", 9), true},  // 20 with the separator
      {repeated("\u00E9", 1000), "", true},
      {repeated("a", 1001), "", false},
      {"a", "", false},
      {repeated("x", 998) + "\u0007\u0007\u0007", "", true},
  }};
  for (const Case& c : cases) {
    // Both answers are set each round, as the form would otherwise keep the one from the previous
    // case.
    form->setAnswer1(c.answer1);
    form->setAnswer2(c.answer2);
    EXPECT_EQ(form->canSend(), c.ok) << c.answer1.size() << " " << c.answer2.size();
  }
  // Long enough by itself, so the link is what blocks it. The next text has a dot as well, but in
  // a version number, and passes.
  form->setAnswer1("This is long enough to pass the check. See shop.com");
  EXPECT_FALSE(form->canSend());
  form->setAnswer1("Version 2.0 of my workflow runs much faster now.");
  EXPECT_TRUE(form->canSend());
  // Names end at 60 characters, and one made of spaces counts as missing.
  form->setName(repeated("n", 61));
  EXPECT_FALSE(form->canSend());
  form->setName(repeated("n", 60));
  EXPECT_TRUE(form->canSend());
  form->setName("   ");
  EXPECT_FALSE(form->canSend());
  EXPECT_EQ(form->consentLine(),
            "Brackwell can show these words with your name on maker.example.");
  form->setName("  Noa \t T. ");
  // The consent line trims the ends of the name but shows the inner spaces and tab as typed.
  EXPECT_EQ(form->consentLine(),
            "Brackwell can show these words with the name Noa \t T. on maker.example.");
  form->setRating(2);
  EXPECT_EQ(form->supportLine(), TestimonialForm::lowRatingLine);
  form->setRating(std::nullopt);
  // A rating is required for sending, and without one there is no low rating to answer with the
  // support line.
  EXPECT_FALSE(form->canSend());
  EXPECT_FALSE(form->supportLine());
}

TEST_F(FormFixture, EachReply) {
  struct Case {
    std::optional<ReviewPostReply> reply;
    const char* cause;
    const char* notice;
  };
  // Even 200 is a failure here, as the form waits for 201. Status 429 has a notice of its own,
  // while the other failures share one text and differ in the reported cause.
  const std::array<Case, 6> cases{{
      {std::nullopt, "network", TestimonialForm::failedLine},
      {ReviewPostReply{200, ""}, "server", TestimonialForm::failedLine},
      {ReviewPostReply{429, ""}, "limit", TestimonialForm::limitLine},
      {ReviewPostReply{422, ""}, "rejected", TestimonialForm::failedLine},
      {ReviewPostReply{302, ""}, "server", TestimonialForm::failedLine},
      {ReviewPostReply{500, ""}, "server", TestimonialForm::failedLine},
  }};
  fill();
  // One form serves all cases: a failed send leaves it filled and ready, so the next round can
  // send again.
  for (const Case& c : cases) {
    std::optional<TestimonialOutcome> outcome = sendWith(c.reply);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failure(), testimonialFailureFromRawValue(c.cause));
    EXPECT_EQ(form->notice(), c.notice);
    EXPECT_FALSE(form->sending());
    EXPECT_EQ(telemetry->events().back(),
              (RecordingTelemetry::Event{"review_failed", {{"cause", c.cause}}}));
    EXPECT_EQ(defaults->integer(TestimonialForm::ratingKey), 5) << "the draft stays";
  }
  EXPECT_EQ(poster->posts.at(0).first, "https://reviews.example/v1/reviews/app");
  // The keys stand in alphabetical order and the two answers are joined by an empty line. In a raw
  // string the \n stays as two characters, which is the JSON escape itself.
  EXPECT_EQ(poster->posts.at(0).second,
            R"({"consent":true,"name":"Noa T., online shop owner","product":"tessarine","rating":5,)"
            R"("text":"Opening big files took ages.\n\nNow it is instant."})");

  std::optional<TestimonialOutcome> sent = sendWith(ReviewPostReply{201, ""});
  EXPECT_EQ(sent, TestimonialOutcome::sent());
  EXPECT_TRUE(form->sent());
  EXPECT_EQ(form->notice(),
            "Thank you, Noa. We read each one, and yours goes up once we have.");
  // Success removes the whole draft, so a new form would start empty.
  for (const char* key : kDraftKeys) EXPECT_FALSE(defaults->object(key)) << key;
  EXPECT_EQ(telemetry->events().back(), (RecordingTelemetry::Event{"review_sent", {{"rating", 5}}}));
  // Edits after success are no longer saved, or the sent text would come back as a draft.
  form->setAnswer1("later edit");
  EXPECT_FALSE(defaults->object(TestimonialForm::answer1Key));
  // A form that has been sent refuses another send.
  EXPECT_FALSE(sendWith(std::nullopt));
  form->close();
  // Closing after success is no cancellation, so the last event is still the success.
  EXPECT_EQ(eventNames().back(), "review_sent");
}

TEST_F(FormFixture, ASecondSendInFlightGetsNone) {
  fill();
  Task<std::optional<TestimonialOutcome>> first = form->send();
  // Brings the first send as far as the poster, where it waits for its reply.
  rt.runMain();
  ASSERT_TRUE(form->sending());
  Task<std::optional<TestimonialOutcome>> second = form->send();
  rt.runMain();
  ASSERT_TRUE(second.isReady());
  // The second send ends at once with no outcome and no request, so a double click cannot post
  // twice.
  EXPECT_FALSE(second.result());
  EXPECT_EQ(poster->posts.size(), 1u);
  form->close();  // a post in flight is not cancelled
  // The reply is queued before the pool runs, because the poster reads it on waking.
  poster->replies.push_back(ReviewPostReply{201, ""});
  held.runOne();
  rt.runMain();
  EXPECT_EQ(first.result(), TestimonialOutcome::sent());
  // Closing during the send is reported as a cancellation, and the success still follows when the
  // reply arrives. The draft is removed then too.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"review_rating_pick", "review_consent",
                                                    "review_cancel", "review_sent"}));
  for (const char* key : kDraftKeys) EXPECT_FALSE(defaults->object(key)) << key;
}

TEST_F(FormFixture, CloseOnceAndSupportMail) {
  form->close();
  // The second close is silent, so one cancellation is expected.
  form->close();
  form->emailSupport();
  EXPECT_EQ(mails, 1);
  EXPECT_EQ(telemetry->events(), (std::vector<RecordingTelemetry::Event>{
                                     {"review_cancel", {{"had_text", false}}},
                                     {"support_mail_opened", {{"via", "testimonial"}}}}));
  EXPECT_EQ(defaults->string(TestimonialForm::answer1Key), "") << "close saves the draft";
  // Neither closing nor asking for support mail changes what the form shows, so the listener stays
  // quiet.
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace tsr
