// The votes service's replies: any bytes under any status read to a list, a
// confirmed vote or a failure, never a throw; what is read keeps its promises.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <variant>

#include "core/app/feature_votes.h"
#include "core/app/feature_votes_reader.h"
#include "fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes pick the status and the held state; the rest is the body.
  long status = size > 0 ? 100 + static_cast<long>(data[0]) * 2 : 200;
  if (size > 1) status += (data[1] >> 7) & 1;
  const bool held = size > 1 && (data[1] & 1) != 0;
  const int64_t heldVotes = size > 1 && (data[1] & 2) != 0 ? std::numeric_limits<int64_t>::max()
                                                           : static_cast<int64_t>(size);
  const size_t skip = size < 2 ? size : 2;
  std::string body(reinterpret_cast<const char*>(data) + skip, size - skip);
  for (long code : {status, 200L}) {
    tsr::FeatureVotesReply reply{code, body};
    auto list = tsr::parseFeatureList(reply);
    if (auto* items = std::get_if<std::vector<tsr::FeatureItem>>(&list)) {
      FUZZ_REQUIRE(code >= 200 && code <= 299);
      for (const tsr::FeatureItem& item : *items) {
        FUZZ_REQUIRE(item.votes >= 0);
        FUZZ_REQUIRE(!item.id.empty() && item.id != "." && item.id != "..");
        const std::string url = tsr::FeatureVotes::voteURL(item.id);
        const std::string segment = url.substr(tsr::FeatureVotes::listURL().size() + 1);
        FUZZ_REQUIRE(segment.find('/') == segment.size() - 5);
        FUZZ_REQUIRE(segment.find_first_of("?#.") == std::string::npos);
      }
    }
    for (bool asked : {false, true}) {
      auto vote = tsr::parseVoteReply(reply, asked, held, heldVotes);
      if (auto* confirmed = std::get_if<tsr::ConfirmedVote>(&vote)) {
        FUZZ_REQUIRE(code >= 200 && code <= 299);
        FUZZ_REQUIRE(confirmed->votes >= 0);
      } else {
        FUZZ_REQUIRE(code < 200 || code > 299);
      }
    }
  }
  return 0;
}
