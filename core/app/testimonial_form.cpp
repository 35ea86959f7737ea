/*
 * Holds the state of a testimonial form, cleans and checks what was typed, and posts it. The
 * setters store the raw text, save the draft and call onChange; cleaning happens on reading,
 * through text() and cleanedName(), so the check in canSend() and the body from reviewBody() use
 * the same results. send() runs that check, posts, and turns the reply into an outcome, a notice
 * and an event. A successful send clears the draft and stops later edits from saving it again. The
 * helpers at the top find links and walk UTF-8 by scalar.
 */
#include "core/app/testimonial_form.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "core/foundation/json.h"
#include "core/foundation/utf8.h"
#include "core/query/query_text.h"

namespace tsr {

namespace {

// A format character by type, yet emoji sequences are joined with it, so cleanedAnswer() exempts
// it from the dropping.
constexpr UChar32 kZeroWidthJoiner = 0x200D;

bool isControlOrFormat(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isWhiteSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Calls each(c, start, end) for the scalars of well-formed UTF-8.
template <typename F>
void forEachScalar(std::string_view text, F each) {
  // Callers pass text through repairedUTF8() first; on ill-formed bytes U8_NEXT would hand out a
  // negative c.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    each(c, start, at);
  }
}

size_t scalarCount(std::string_view text) {
  // Every scalar has exactly one byte that is not a continuation byte, so "é", two bytes long,
  // counts as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !isUTF8Continuation(static_cast<uint8_t>(c));
  }));
}

// Whether the bytes at `at` may read as `word` once lower-cased. ASCII
// letters change only by case; a few other letters turn into ASCII ones
// (KELVIN SIGN into k), so a non-ASCII byte counts as one that might.
bool mayReadAs(std::string_view text, size_t at, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (at + i >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at + i]);
    // May only err towards true: a false alarm costs one run of the matcher, while a wrong false
    // would hide a link from it.
    if (c >= 0x80) return true;
    if (static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c) != word[i]) return false;
  }
  return true;
}

// A match of the link pattern needs "://", or a full stop after "www" or
// before one of its endings. A text without any is decided without the
// matcher, which costs a hundred times more on every keystroke.
bool mayHoldLink(std::string_view text) {
  // Must list every ending that the pattern in linkPattern() has; one missing here would never
  // reach the matcher.
  static constexpr std::string_view kEndings[] = {"com", "net", "org", "io",  "app",   "ae", "co",
                                                  "uk",  "me",  "info", "xyz", "video", "ai", "dev"};
  if (text.find("://") != std::string_view::npos) return true;
  for (size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', at + 1)) {
    // The bound comes first because at - 3 is unsigned and would wrap around for a full stop among
    // the first three bytes.
    if (at >= 3 && mayReadAs(text, at - 3, "www")) return true;
    for (std::string_view ending : kEndings) {
      if (mayReadAs(text, at + 1, ending)) return true;
    }
  }
  return false;
}

const icu::RegexPattern* linkPattern() {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::RegexPattern* compiled = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            "https?://|(?:^|[^\\p{L}\\p{N}])www\\.|[\\p{L}\\p{N}_-]+\\."
            "(?:com|net|org|io|app|ae|co|uk|me|info|xyz|video|ai|dev)(?:[^\\p{L}]|$)"),
        0, parseError, status);
    if (U_FAILURE(status)) {
      delete compiled;
      return static_cast<icu::RegexPattern*>(nullptr);
    }
    return compiled;
  }();
  return pattern;
}

}  // namespace

std::string TestimonialForm::consentTail(const MakerAddresses& addresses) {
  return " on " + addresses.webDomain + ".";
}

std::string TestimonialForm::consentNoName(const MakerAddresses& addresses) {
  return "Brackwell can show these words with your name on " + addresses.webDomain + ".";
}

std::string TestimonialForm::endpoint(const MakerAddresses& addresses) {
  return addresses.reviewsURL + "/v1/reviews/app";
}

std::shared_ptr<TestimonialForm> TestimonialForm::make(std::shared_ptr<UserDefaults> defaults,
                                                       std::shared_ptr<ReviewPoster> poster,
                                                       std::shared_ptr<Telemetry> telemetry,
                                                       std::function<void()> openSupportMail,
                                                       MainActor& main,
                                                       const MakerAddresses& addresses) {
  // The form must be owned by a shared_ptr, since send() calls shared_from_this().
  return std::shared_ptr<TestimonialForm>(new TestimonialForm(
      std::move(defaults), std::move(poster), std::move(telemetry), std::move(openSupportMail),
      main, addresses));
}

TestimonialForm::TestimonialForm(std::shared_ptr<UserDefaults> defaults,
                                 std::shared_ptr<ReviewPoster> poster,
                                 std::shared_ptr<Telemetry> telemetry,
                                 std::function<void()> openSupportMail, MainActor& main,
                                 const MakerAddresses& addresses)
    : defaults_(std::move(defaults)),
      poster_(std::move(poster)),
      telemetry_(std::move(telemetry)),
      openSupportMail_(std::move(openSupportMail)),
      main_(&main),
      endpoint_(endpoint(addresses)),
      consentTail_(consentTail(addresses)),
      consentNoName_(consentNoName(addresses)) {
  // Assigned directly and not through the setters, which would save the draft again and report a
  // rating event. Consent is not part of the draft, so it has to be given anew.
  answer1_ = defaults_->string(answer1Key).value_or("");
  answer2_ = defaults_->string(answer2Key).value_or("");
  name_ = defaults_->string(nameKey).value_or("");
  const int64_t stored = defaults_->integer(ratingKey).value_or(0);
  // A stored number outside 1 to 5 is ignored and leaves the form without a rating.
  if (stored >= 1 && stored <= 5) rating_ = stored;
}

std::string TestimonialForm::cleanedAnswer(std::string_view raw) {
  const std::string text = repairedUTF8(raw);
  std::string kept;
  kept.reserve(text.size());
  size_t at = 0;
  // Printable ASCII, most of any answer, is kept as it is, a run at a time.
  auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  // Each round copies a run of printable ASCII, then decodes the one scalar that ended it and
  // keeps or drops it.
  while (at < text.size()) {
    size_t run = at;
    while (run < text.size() && printable(text[run])) ++run;
    kept.append(text, at, run - at);
    if (run == text.size()) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto start = static_cast<int32_t>(run);
    int32_t end = start;
    UChar32 c;
    U8_NEXT(bytes, end, static_cast<int32_t>(text.size()), c);
    at = static_cast<size_t>(end);
    // Drops only the CR; the LF is kept in the next round. A CR without an LF falls to the control
    // test below, so "a\rb" becomes "ab".
    if (c == '\r' && at < text.size() && text[at] == '\n') continue;
    if (c != '\t' && c != '\n' && c != kZeroWidthJoiner && isControlOrFormat(c)) continue;
    kept.append(text, static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  // Trimmed last, because dropping a format character at either end can expose white space behind
  // it.
  return std::string(queryTrimmed(kept));
}

std::string TestimonialForm::cleanedNameOf(std::string_view raw) {
  const std::string text = repairedUTF8(raw);
  std::string out;
  bool pendingSpace = false;
  forEachScalar(text, [&](UChar32 c, int32_t start, int32_t end) {
    // Tested before the control characters, since TAB and LF are both and must separate words
    // here.
    if (isWhiteSpace(c)) {
      // The space is only noted and is written before the next kept character, so none is left at
      // the end; while out is empty there is none at the start either. "  Noa \t T. " becomes "Noa
      // T.".
      pendingSpace = !out.empty();
      return;
    }
    if (isControlOrFormat(c)) return;
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(text, start, end - start);
  });
  return out;
}

bool TestimonialForm::hasLink(std::string_view text) {
  const icu::RegexPattern* pattern = linkPattern();
  // Without a usable pattern a text counts as having no link, and so it does when the matcher
  // fails below.
  if (pattern == nullptr) return false;
  if (!mayHoldLink(text)) return false;
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: Turkish rules would turn
  // the "I" of ".INFO" into a dotless letter that the pattern does not know.
  lowered.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to the lowered text instead of copying it, so that string has to outlive it
  // and stay unchanged.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(lowered, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(0, status);
  return U_SUCCESS(status) && found;
}

std::string TestimonialForm::thankYouLine(std::string_view cleanedName) {
  const std::string name = repairedUTF8(cleanedName);
  // The first piece, up to White_Space.
  size_t pieceEnd = name.size();
  bool started = false;
  size_t pieceStart = 0;
  forEachScalar(name, [&](UChar32 c, int32_t start, int32_t) {
    // White space always starts before the end of the name, so a pieceEnd that differs from the
    // size means the first word is complete.
    if (pieceEnd != name.size()) return;
    if (isWhiteSpace(c)) {
      if (started) pieceEnd = static_cast<size_t>(start);
      return;
    }
    if (!started) pieceStart = static_cast<size_t>(start);
    started = true;
  });
  std::string piece = started ? name.substr(pieceStart, pieceEnd - pieceStart) : std::string();
  // Strips punctuation from the end, one scalar at a time; U8_PREV moves length back to the start
  // of the last one. "Dana, baker" gives the piece "Dana," and then "Dana". A piece of nothing but
  // punctuation ends up empty and gets the greeting without a name.
  while (!piece.empty()) {
    auto length = static_cast<int32_t>(piece.size());
    UChar32 last;
    U8_PREV(reinterpret_cast<const uint8_t*>(piece.data()), 0, length, last);
    if (!u_ispunct(last)) break;
    piece.resize(static_cast<size_t>(length));
  }
  const std::string greeting = piece.empty() ? "Thank you." : "Thank you, " + piece + ".";
  return greeting + " We read each one, and yours goes up once we have.";
}

std::string TestimonialForm::text() const {
  const std::string first = cleanedAnswer(answer1_);
  const std::string second = cleanedAnswer(answer2_);
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\n\n" + second;
}

std::string TestimonialForm::cleanedName() const { return cleanedNameOf(name_); }

bool TestimonialForm::canSend() const {
  // The cheap state checks come first and the link search last, after the length limit has bounded
  // the text it runs on.
  if (sending_ || sent_ || !consent_) return false;
  if (!rating_ || *rating_ < 1 || *rating_ > 5) return false;
  const size_t nameScalars = scalarCount(cleanedName());
  if (nameScalars < 1 || nameScalars > kMaxNameScalars) return false;
  const std::string body = text();
  // Counts the joined text, its two line feeds included: answers of 10 and 8 scalars make 20 and
  // just pass.
  const size_t textScalars = scalarCount(body);
  if (textScalars < kMinTextScalars || textScalars > kMaxTextScalars) return false;
  return !hasLink(body);
}

std::string TestimonialForm::consentLine() const {
  const std::string_view trimmed = queryTrimmed(name_);
  if (trimmed.empty()) return consentNoName_;
  return consentLead + std::string(trimmed) + consentTail_;
}

std::optional<std::string> TestimonialForm::supportLine() const {
  if (rating_ == 1 || rating_ == 2) return std::string(lowRatingLine);
  return std::nullopt;
}

void TestimonialForm::changed() {
  if (onChange) onChange();
}

void TestimonialForm::setRating(std::optional<int64_t> rating) {
  // An unchanged value causes no event, no write and no callback.
  if (rating == rating_) return;
  rating_ = rating;
  // A value outside 1 to 5 is still stored but not reported, and canSend() refuses it.
  if (rating_ && *rating_ >= 1 && *rating_ <= 5) {
    telemetry_->track("review_rating_pick", {{"rating", *rating_}});
  }
  // After a successful send the draft is gone, and saving here would bring it back at the next
  // opening.
  if (!sent_) saveDraft();
  changed();
}

void TestimonialForm::setText(std::string& field, std::string text) {
  // field is one of this form's own members, so the comparison is with the text held until now.
  if (text == field) return;
  field = std::move(text);
  if (!sent_) saveDraft();
  changed();
}

void TestimonialForm::setAnswer1(std::string text) { setText(answer1_, std::move(text)); }
void TestimonialForm::setAnswer2(std::string text) { setText(answer2_, std::move(text)); }
void TestimonialForm::setName(std::string text) { setText(name_, std::move(text)); }

void TestimonialForm::setConsent(bool on) {
  if (on == consent_) return;
  consent_ = on;
  telemetry_->track("review_consent", {{"on", on}});
  changed();
}

void TestimonialForm::saveDraft() {
  // Built one by one: a braced list of optional variants trips a false
  // may-be-uninitialized warning in g++ 12.
  std::vector<DefaultsChange> changes;
  changes.reserve(4);
  changes.push_back({answer1Key, DefaultsValue(answer1_)});
  changes.push_back({answer2Key, DefaultsValue(answer2_)});
  changes.push_back({nameKey, DefaultsValue(name_)});
  // Starts as nullopt, the value clearDraft() uses for every key, so that a rating taken back does
  // not survive in the draft.
  changes.push_back({ratingKey, std::nullopt});
  if (rating_) changes.back().second = DefaultsValue(*rating_);
  defaults_->apply(changes);
}

void TestimonialForm::clearDraft() {
  defaults_->apply({{answer1Key, std::nullopt},
                    {answer2Key, std::nullopt},
                    {nameKey, std::nullopt},
                    {ratingKey, std::nullopt}});
}

std::string TestimonialForm::reviewBody() const {
  Json body = Json::object();
  // Can be a constant because send() builds the body only after canSend() has required consent.
  body["consent"] = true;
  body["name"] = cleanedName();
  body["product"] = product;
  body["rating"] = rating_.value_or(0);
  body["text"] = text();
  return dumpStrictJson(body).value_or("");
}

Task<std::optional<TestimonialOutcome>> TestimonialForm::send() {
  // Keeps the form alive while the coroutine is suspended, even if its owner lets go of it
  // meanwhile.
  std::shared_ptr<TestimonialForm> self = shared_from_this();
  co_await ensureOn(*main_);
  if (!canSend()) co_return std::nullopt;
  // Built before the post is awaited, so edits made while it is under way do not change what is
  // sent.
  std::string body = reviewBody();
  // Makes canSend() false, so a second send() during the post returns nullopt.
  sending_ = true;
  changed();
  std::optional<ReviewPostReply> reply;
  try {
    Task<std::optional<ReviewPostReply>> posted = poster_->post(endpoint_, std::move(body));
    reply = co_await posted;
  } catch (...) {
    reply.reset();
  }
  // Stands when there is no reply, which covers an exception from the poster as well as an empty
  // result.
  TestimonialOutcome outcome = TestimonialOutcome::failed(TestimonialFailure::network);
  if (reply) {
    // Only 201 is success; another 2xx such as 200 ends up as a server failure. 429 has to be
    // tested before the 4xx range, which would otherwise report it as rejected.
    if (reply->status == 201) {
      outcome = TestimonialOutcome::sent();
    } else if (reply->status == 429) {
      outcome = TestimonialOutcome::failed(TestimonialFailure::limit);
    } else if (reply->status >= 400 && reply->status <= 499) {
      outcome = TestimonialOutcome::failed(TestimonialFailure::rejected);
    } else {
      outcome = TestimonialOutcome::failed(TestimonialFailure::server);
    }
  }
  // Cleared before changed(), so the observer sees the final state and can offer another try after
  // a failure.
  sending_ = false;
  if (outcome.isSent()) {
    sent_ = true;
    clearDraft();
    notice_ = thankYouLine(cleanedName());
    telemetry_->track("review_sent", {{"rating", rating_.value_or(0)}});
  } else {
    // All failures but the limit share one line for the user; the event keeps the exact cause. The
    // draft stays stored for another try.
    notice_ = outcome.failure() == TestimonialFailure::limit ? limitLine : failedLine;
    telemetry_->track("review_failed", {{"cause", std::string(rawValue(*outcome.failure()))}});
  }
  changed();
  co_return outcome;
}

void TestimonialForm::emailSupport() {
  // Reported even when no callback is set.
  telemetry_->track("support_mail_opened", {{"via", "testimonial"}});
  if (openSupportMail_) openSupportMail_();
}

void TestimonialForm::close() {
  // Later calls do nothing, so a form reports its cancel at most once.
  if (closed_) return;
  closed_ = true;
  if (sent_) return;
  // A close during a post also saves the draft and reports a cancel; if that post then succeeds,
  // send() clears the draft again.
  saveDraft();
  // Judged on the cleaned text, so answers of only white space report false.
  telemetry_->track("review_cancel", {{"had_text", !text().empty()}});
}

}  // namespace tsr
