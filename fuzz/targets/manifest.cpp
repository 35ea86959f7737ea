// The update manifest: any body parses to a manifest or a failure, never a
// crash; an accepted manifest's download URL is an allowed one on the host.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "core/update/update_manifest.h"
#include "fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> body(data, size);
  const std::string maker = tsr::makerHost();
  for (std::string_view host : {std::string_view("example.com"), std::string_view(maker)}) {
    auto parsed = tsr::UpdateManifestParser::parse(body, host);
    if (auto* manifest = std::get_if<tsr::UpdateManifest>(&parsed.result)) {
      FUZZ_REQUIRE(parsed.build && *parsed.build == manifest->build);
      FUZZ_REQUIRE(tsr::UpdateManifestParser::allowedURL(manifest->url, host) == manifest->url);
      FUZZ_REQUIRE(tsr::urlHost(manifest->url) == std::string(host));
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = tsr::UpdateManifestParser::allowedURL(text, host)) {
      FUZZ_REQUIRE(tsr::urlHost(*url) == std::string(host));
    }
    tsr::urlHost(std::string(text));
  }
  return 0;
}
