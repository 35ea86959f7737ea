/*
 * Runs the feature votes model or the testimonial form once from command-line options and prints
 * its state as JSON lines. The entry point picks the options the verb accepts, parses them and
 * hands the result on. Each path then builds its model over a curl transport, blocks until the
 * network work is done, and reads the state for printing after that. Both return 0 once they get
 * that far, so a caller learns of a failed load or send from the printed lines.
 */
#include "tools/tsrtool/maker_votes.h"

#include <memory>

#include "core/app/feature_votes.h"
#include "core/app/testimonial_form.h"
#include "core/foundation/json.h"
#include "core/foundation/recording_telemetry.h"

namespace tsr::tool {
namespace {

OrderedJson optionalText(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::string_view phaseText(FeatureVotesPhase phase) {
  switch (phase) {
    case FeatureVotesPhase::loading: return "loading";
    case FeatureVotesPhase::loaded: return "loaded";
    case FeatureVotesPhase::failed: return "failed";
  }
  return "loading";
}

// One --api-url replaces both addresses, so the same test server can answer for votes and reviews;
// without it the built-in addresses stand.
MakerAddresses addressesOf(const ParsedArgs& options) {
  MakerAddresses addresses = MakerAddresses::build();
  if (auto url = options.value("api-url")) {
    addresses.votesURL = *url;
    addresses.reviewsURL = *url;
  }
  return addresses;
}

int votes(const ParsedArgs& options) {
  std::optional<std::string> token = options.value("token");
  // The token is captured by value, so the source can be called at any later time and gives the
  // same answer; without --token that answer is nullopt.
  IdTokenSource source = [token]() -> Task<std::optional<std::string>> { co_return token; };
  auto transport = std::make_shared<URLSessionFeatureVotesTransport>(
      std::make_shared<CurlTransport>(caOption(options)));
  auto model = FeatureVotes::make(transport, source, std::make_shared<PrintingTelemetry>(),
                                  [](const std::string&) {}, MainActor::shared(),
                                  addressesOf(options));
  // The list is loaded before the first toggle, so that toggles act on features the model already
  // holds.
  blockOn(model->load());
  // Toggles are issued in the order of the options without waiting between them; the wait below
  // covers them all, and reading the features earlier could show votes still in flight.
  for (const auto& [name, value] : options.values) {
    if (name == "toggle") model->toggle(value);
  }
  blockOn(model->waitUntilIdle());
  OrderedJson features = OrderedJson::array();
  for (const FeatureItem& item : model->features()) {
    features.push_back(OrderedJson{{"id", item.id},
                                   {"title", item.title},
                                   {"stage", std::string(rawValue(item.stage))},
                                   {"votes", item.votes},
                                   {"voted", item.voted}});
  }
  printLine(OrderedJson{{"phase", std::string(phaseText(model->phase()))},
                        {"notice", optionalText(model->notice())},
                        {"canVote", model->canVote()},
                        {"votingNote", optionalText(model->votingNote())},
                        {"features", std::move(features)}});
  return 0;
}

int review(const ParsedArgs& options) {
  auto poster =
      std::make_shared<URLSessionReviewPoster>(std::make_shared<CurlTransport>(caOption(options)));
  auto form = TestimonialForm::make(std::make_shared<MemoryUserDefaults>(), poster,
                                    std::make_shared<RecordingTelemetry>(), [] {},
                                    MainActor::shared(), addressesOf(options));
  form->setRating(parseInt(options.required("rating"), "--rating"));
  form->setAnswer1(options.required("answer1"));
  form->setAnswer2(options.required("answer2"));
  form->setName(options.required("name"));
  form->setConsent(options.flag("consent"));
  // Printed before sending, so the form's own view of the input is on record whatever the send
  // brings. The send is tried even when canSend is false, and a send without an outcome prints
  // null.
  printLine(OrderedJson{
      {"canSend", form->canSend()}, {"text", form->text()}, {"cleanedName", form->cleanedName()}});
  std::optional<TestimonialOutcome> outcome = blockOn(form->send());
  printLine(OrderedJson{{"outcome", outcome ? OrderedJson(outcome->text()) : OrderedJson(nullptr)},
                        {"notice", optionalText(form->notice())}});
  return 0;
}

}  // namespace

bool isMakerVotesVerb(const std::string& verb) { return verb == "votes" || verb == "review"; }

int runMakerVotes(const std::string& verb, const Args& rest) {
  OptionSpec accepted{.values = {"api-url", "ca", "token"}};
  if (verb == "votes") {
    accepted.repeated = {"toggle"};
  } else {
    accepted.flags = {"consent"};
    accepted.values.insert(accepted.values.end(), {"rating", "answer1", "answer2", "name"});
  }
  const ParsedArgs options = parseArgs(rest, accepted);
  if (!options.positional.empty()) throw UsageError{"maker " + verb + " takes no arguments"};
  // Every verb other than "votes" lands in review, so callers check isMakerVotesVerb first.
  return verb == "votes" ? votes(options) : review(options);
}

}  // namespace tsr::tool
