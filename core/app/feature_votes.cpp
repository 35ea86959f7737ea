/*
 * Runs the state behind the voting window: load fetches the list, toggle changes a vote on screen
 * at once, and one worker per feature brings the service into line. features_ holds what is shown
 * and held_ what the service last confirmed; syncVote loops until both agree on voted, or puts the
 * confirmed values back when sending fails. Vote events wait in pendingEvents_ until the worker
 * has a token or finds nothing to send, and are dropped when no token comes. toggle does nothing
 * until a load with a token has succeeded. While a coroutine waits, other calls can change this
 * state, so syncVote looks it up anew afterwards.
 */
#include "core/app/feature_votes.h"

#include <algorithm>

#include "core/app/feature_votes_reader.h"
#include "core/app/links.h"

namespace tsr {

std::string FeatureVotes::listURL(const MakerAddresses& addresses) {
  return addresses.votesURL + "/v1/features/" + product;
}

std::string FeatureVotes::voteURL(std::string_view id, const MakerAddresses& addresses) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = listURL(addresses) + "/";
  for (char ch : id) {
    // As unsigned char, a byte from 0x80 up gives table indexes of 0 to 15, where a signed char
    // could give negative ones. For example "/" is 0x2F and becomes %2F.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url + "/vote";
}

std::string FeatureVotes::suggestURL(const MakerAddresses& addresses) {
  return Links::support(addresses) + "#whats-next";
}

std::shared_ptr<FeatureVotes> FeatureVotes::make(std::shared_ptr<FeatureVotesTransport> transport,
                                                 IdTokenSource idToken,
                                                 std::shared_ptr<Telemetry> telemetry, Open open,
                                                 MainActor& main,
                                                 const MakerAddresses& addresses) {
  // The constructor is private and so out of std::make_shared's reach. A shared_ptr has to own the
  // object, because load and waitUntilIdle call shared_from_this.
  return std::shared_ptr<FeatureVotes>(new FeatureVotes(std::move(transport), std::move(idToken),
                                                        std::move(telemetry), std::move(open),
                                                        main, addresses));
}

// main is kept as a plain pointer, so it must outlive the model.
FeatureVotes::FeatureVotes(std::shared_ptr<FeatureVotesTransport> transport, IdTokenSource idToken,
                           std::shared_ptr<Telemetry> telemetry, Open open, MainActor& main,
                           MakerAddresses addresses)
    : transport_(std::move(transport)),
      idToken_(std::move(idToken)),
      telemetry_(std::move(telemetry)),
      open_(std::move(open)),
      main_(&main),
      addresses_(std::move(addresses)) {}

// tokenLost_ turns voting off once a worker got no token; only a later successful load clears it.
bool FeatureVotes::canVote() const {
  return phase_ == FeatureVotesPhase::loaded && loadedWithToken_ && !tokenLost_;
}

std::optional<std::string> FeatureVotes::votingNote() const {
  if (phase_ == FeatureVotesPhase::loaded && !canVote()) return std::string(offlineLine);
  return std::nullopt;
}

void FeatureVotes::changed() {
  if (onChange) onChange();
}

void FeatureVotes::track(std::string_view name, TelemetryProperties properties) {
  properties.insert_or_assign("product", product);
  telemetry_->track(name, properties);
}

// A token source that throws counts as no token.
Task<std::optional<std::string>> FeatureVotes::askToken() {
  std::optional<std::string> token;
  try {
    Task<std::optional<std::string>> asked = idToken_();
    token = co_await asked;
  } catch (...) {
    token.reset();
  }
  co_return token;
}

namespace {

// A transport that throws counts as no reply.
Task<std::optional<FeatureVotesReply>> sendThrough(std::shared_ptr<FeatureVotesTransport> transport,
                                                   FeatureVotesMethod method, std::string url,
                                                   std::optional<std::string> bearer) {
  std::optional<FeatureVotesReply> reply;
  try {
    Task<std::optional<FeatureVotesReply>> sent =
        transport->send(method, std::move(url), std::move(bearer));
    reply = co_await sent;
  } catch (...) {
    reply.reset();
  }
  co_return reply;
}

}  // namespace

Task<void> FeatureVotes::load() {
  std::shared_ptr<FeatureVotes> self = shared_from_this();
  co_await ensureOn(*main_);
  // Leaving the loaded phase makes toggle do nothing until a reply is in; the old features stay
  // readable meanwhile.
  phase_ = FeatureVotesPhase::loading;
  notice_.reset();
  changed();
  Task<std::optional<std::string>> asked = askToken();
  std::optional<std::string> token = co_await asked;
  // Read before the token is moved into the request. Without a token the list is still asked for,
  // but canVote then stays false.
  const bool withToken = token.has_value();
  Task<std::optional<FeatureVotesReply>> sent =
      sendThrough(transport_, FeatureVotesMethod::get, listURL(addresses_), std::move(token));
  std::optional<FeatureVotesReply> reply = co_await sent;
  if (!reply) {
    failLoad(FeatureVotesFailure::network);
    co_return;
  }
  FeatureListResult list = parseFeatureList(*reply);
  if (const auto* failure = std::get_if<FeatureVotesFailure>(&list)) {
    failLoad(*failure);
    co_return;
  }
  features_ = std::move(std::get<std::vector<FeatureItem>>(list));
  held_.clear();
  // For a repeated id try_emplace keeps the first entry, the same one that find returns.
  for (const FeatureItem& item : features_) held_.try_emplace(item.id, Held{item.voted, item.votes});
  loadedWithToken_ = withToken;
  tokenLost_ = false;
  phase_ = FeatureVotesPhase::loaded;
  notice_.reset();
  track("roadmap_view", {{"via", "app"}});
  changed();
}

void FeatureVotes::failLoad(FeatureVotesFailure cause) {
  features_.clear();
  held_.clear();
  phase_ = FeatureVotesPhase::failed;
  notice_ = loadFailedLine;
  track("roadmap_load_failed", {{"cause", std::string(rawValue(cause))}});
  changed();
}

Task<void> FeatureVotes::tryAgain() {
  Task<void> loading = load();
  co_await loading;
}

FeatureItem* FeatureVotes::find(const std::string& id) {
  auto it = std::find_if(features_.begin(), features_.end(),
                         [&](const FeatureItem& item) { return item.id == id; });
  return it == features_.end() ? nullptr : &*it;
}

void FeatureVotes::toggle(const std::string& id) {
  if (!canVote()) return;
  FeatureItem* feature = find(id);
  if (feature == nullptr) return;
  hadVote_ = true;
  feature->voted = !feature->voted;
  // With 10 votes and voted false, a tap gives true and 11; a second tap gives false and 10.
  feature->votes = shiftedCount(feature->votes, feature->voted, !feature->voted);
  pendingEvents_.emplace_back(id, feature->voted ? "feature_vote" : "feature_unvote");
  changed();
  // The running worker reads voted anew on each pass. A second one could have requests for the
  // same feature under way side by side.
  if (workers_.contains(id)) return;
  workers_.emplace(id, detached([weak = weak_from_this(), id] { return startWorker(weak, id); },
                                *main_));
}

// Weak until the worker starts, so a model dropped meanwhile is not kept;
// then strong until the worker ends.
Task<void> FeatureVotes::startWorker(std::weak_ptr<FeatureVotes> weak, std::string id) {
  std::shared_ptr<FeatureVotes> self = weak.lock();
  if (!self) co_return;
  Task<void> worker = self->syncVote(std::move(id));
  co_await worker;
}

Task<void> FeatureVotes::syncVote(std::string id) {
  // Each way out leaves workers first, so a toggle made from an onChange
  // below starts a worker of its own instead of joining one that is ending.
  for (;;) {
    FeatureItem* feature = find(id);
    auto held = held_.find(id);
    if (feature == nullptr || held == held_.end()) break;
    // Nothing to send: either the last request was confirmed, or a vote was taken back before it
    // went out. In the second case both events are still reported.
    if (feature->voted == held->second.voted) {
      workers_.erase(id);
      reportPending(id);
      co_return;
    }
    if (tokenLost_) {
      workers_.erase(id);
      dropPending(id);
      restoreConfirmed(id);
      co_return;
    }
    Task<std::optional<std::string>> asked = askToken();
    std::optional<std::string> token = co_await asked;
    if (!token) {
      tokenLost_ = true;
      workers_.erase(id);
      dropPending(id);
      restoreConfirmed(id);
      co_return;
    }
    reportPending(id);
    // load may have replaced features_ and held_ during the wait, which would leave the earlier
    // pointer and iterator dangling.
    feature = find(id);
    held = held_.find(id);
    if (feature == nullptr || held == held_.end()) break;
    // Copies, because the reply has to be judged against what was asked and held at the time of
    // sending, whatever is toggled meanwhile.
    const bool wish = feature->voted;
    const Held from = held->second;
    if (wish == from.voted) continue;
    Task<std::optional<FeatureVotesReply>> sent =
        sendThrough(transport_, wish ? FeatureVotesMethod::put : FeatureVotesMethod::delete_,
                    voteURL(id, addresses_), std::move(token));
    std::optional<FeatureVotesReply> reply = co_await sent;
    if (!reply) {
      workers_.erase(id);
      // Goes before voteFailed so that the vote's event precedes its failure event, and before
      // restoreConfirmed, whose onChange may toggle again and queue an event for a new worker. The
      // notice is set before that onChange too, so the listener finds it.
      reportPending(id);
      voteFailed(FeatureVotesFailure::network);
      restoreConfirmed(id);
      co_return;
    }
    VoteReplyResult result = parseVoteReply(*reply, wish, from.voted, from.votes);
    if (const auto* failure = std::get_if<FeatureVotesFailure>(&result)) {
      workers_.erase(id);
      reportPending(id);
      voteFailed(*failure);
      restoreConfirmed(id);
      co_return;
    }
    const ConfirmedVote confirmed = std::get<ConfirmedVote>(result);
    held_.insert_or_assign(id, Held{confirmed.voted, confirmed.votes});
    notice_.reset();
    // A tap during the request may have changed voted again: with {true, 11} confirmed and voted
    // now false, recount shows 10 and the next pass goes on to send a DELETE.
    if (confirmed.voted == wish) {
      recount(id);
      continue;
    }
    // The service answered with the opposite of what was sent. Its answer stands and the worker
    // ends, where another pass would repeat the same request.
    workers_.erase(id);
    reportPending(id);
    restoreConfirmed(id);
    co_return;
  }
  workers_.erase(id);
}

void FeatureVotes::voteFailed(FeatureVotesFailure cause) {
  notice_ = cause == FeatureVotesFailure::limit ? limitLine : voteFailedLine;
  track("feature_vote_failed", {{"cause", std::string(rawValue(cause))}});
}

void FeatureVotes::reportPending(const std::string& id) {
  // The matching events are taken out first and tracked afterwards, so each is sent once and
  // pendingEvents_ is not being edited while telemetry runs.
  std::vector<std::pair<std::string, std::string>> taken;
  std::erase_if(pendingEvents_, [&](const auto& entry) {
    if (entry.first != id) return false;
    taken.push_back(entry);
    return true;
  });
  for (const auto& [feature, name] : taken) track(name, {{"feature", feature}});
}

void FeatureVotes::dropPending(const std::string& id) {
  std::erase_if(pendingEvents_, [&](const auto& entry) { return entry.first == id; });
}

void FeatureVotes::restoreConfirmed(const std::string& id) {
  FeatureItem* feature = find(id);
  auto held = held_.find(id);
  if (feature == nullptr || held == held_.end()) return;
  feature->voted = held->second.voted;
  feature->votes = held->second.votes;
  changed();
}

// Unlike restoreConfirmed, this keeps the voted state on screen and only rebases the count on the
// confirmed one.
void FeatureVotes::recount(const std::string& id) {
  FeatureItem* feature = find(id);
  auto held = held_.find(id);
  if (feature == nullptr || held == held_.end()) return;
  feature->votes = shiftedCount(held->second.votes, feature->voted, held->second.voted);
  changed();
}

Task<void> FeatureVotes::waitUntilIdle() {
  std::shared_ptr<FeatureVotes> self = shared_from_this();
  co_await ensureOn(*main_);
  while (!workers_.empty()) {
    // A copy of the task, because the worker erases its own map entry before it ends. The loop
    // looks again afterwards, since other workers may be running or have started meanwhile.
    Task<void> any = workers_.begin()->second;
    co_await any;
  }
}

void FeatureVotes::suggest() {
  track("feature_request_open", {{"via", "app"}});
  if (open_) open_(suggestURL(addresses_));
}

void FeatureVotes::close() {
  // Further calls send nothing. had_vote tells whether a toggle was ever accepted, even one rolled
  // back later.
  if (closed_) return;
  closed_ = true;
  track("roadmap_close", {{"had_vote", hadVote_}});
}

}  // namespace tsr
