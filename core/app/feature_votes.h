#pragma once

// The "Vote on what's next" window: the service's list of features, and a
// vote that shows at once while one worker per feature sends it, rolled
// back to what the service last confirmed when it cannot be saved.
// Main actor only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/brackwell_service.h"
#include "core/app/feature_item.h"
#include "core/app/feature_votes_transport.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/update/maker_addresses.h"

namespace tsr {

enum class FeatureVotesPhase { loading, loaded, failed };

class FeatureVotes final : public std::enable_shared_from_this<FeatureVotes> {
 public:
  using Open = std::function<void(const std::string& url)>;

  static constexpr const char* settingsRowTitle = "Vote on what's next\u2026";
  static constexpr const char* title = "Vote on what's next";
  static constexpr const char* voteTitle = "Vote";
  static constexpr const char* suggestTitle = "Suggest a feature\u2026";
  static constexpr const char* suggestNote = "Opens the web page";
  static constexpr const char* doneTitle = "Done";
  static constexpr const char* tryAgainTitle = "Try Again";
  static constexpr const char* loadFailedLine =
      "Couldn't load the list. Check your connection and try again.";
  static constexpr const char* voteFailedLine = "Couldn't save your vote. Try again.";
  static constexpr const char* limitLine = "You've voted a lot today. Try again tomorrow.";
  static constexpr const char* offlineLine = "Voting needs an internet connection.";
  static constexpr const char* product = "tessarine";

  // The votes host with "/v1/features/tessarine".
  static std::string listURL(const MakerAddresses& addresses = MakerAddresses::build());
  // listURL, the id as one segment (all but ASCII letters, digits, "-" and
  // "_" percent-encoded, so no id reaches another path), then "vote".
  static std::string voteURL(std::string_view id,
                             const MakerAddresses& addresses = MakerAddresses::build());
  // The maker's support page with the fragment "whats-next".
  static std::string suggestURL(const MakerAddresses& addresses = MakerAddresses::build());

  // Makes no request. Workers start on `main`.
  static std::shared_ptr<FeatureVotes> make(std::shared_ptr<FeatureVotesTransport> transport,
                                            IdTokenSource idToken,
                                            std::shared_ptr<Telemetry> telemetry, Open open,
                                            MainActor& main = MainActor::shared(),
                                            const MakerAddresses& addresses =
                                                MakerAddresses::build());

  std::function<void()> onChange;

  FeatureVotesPhase phase() const { return phase_; }
  const std::vector<FeatureItem>& features() const { return features_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool canVote() const;
  std::optional<std::string> votingNote() const;

  // Each call runs through and applies its own reply when it comes.
  Task<void> load();
  Task<void> tryAgain();
  void toggle(const std::string& id);
  Task<void> waitUntilIdle();
  void suggest();
  void close();

 private:
  FeatureVotes(std::shared_ptr<FeatureVotesTransport> transport, IdTokenSource idToken,
               std::shared_ptr<Telemetry> telemetry, Open open, MainActor& main,
               MakerAddresses addresses);

  struct Held {
    bool voted = false;
    int64_t votes = 0;
    bool operator==(const Held&) const = default;
  };

  static Task<void> startWorker(std::weak_ptr<FeatureVotes> weak, std::string id);
  Task<void> syncVote(std::string id);
  Task<std::optional<std::string>> askToken();
  FeatureItem* find(const std::string& id);
  void reportPending(const std::string& id);
  void dropPending(const std::string& id);
  void restoreConfirmed(const std::string& id);
  void recount(const std::string& id);
  void failLoad(FeatureVotesFailure cause);
  void voteFailed(FeatureVotesFailure cause);
  void track(std::string_view name, TelemetryProperties properties);
  void changed();

  std::shared_ptr<FeatureVotesTransport> transport_;
  IdTokenSource idToken_;
  std::shared_ptr<Telemetry> telemetry_;
  Open open_;
  MainActor* main_;
  MakerAddresses addresses_;
  std::map<std::string, Held> held_;
  std::map<std::string, Task<void>> workers_;
  std::vector<std::pair<std::string, std::string>> pendingEvents_;
  bool loadedWithToken_ = false;
  bool tokenLost_ = false;
  bool hadVote_ = false;
  bool closed_ = false;
  FeatureVotesPhase phase_ = FeatureVotesPhase::loading;
  std::vector<FeatureItem> features_;
  std::optional<std::string> notice_;
};

}  // namespace tsr
