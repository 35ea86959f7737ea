// The checker and the updater against a real HTTPS server on loopback.

#include <httplib.h>
#include <gtest/gtest.h>

#include "core/foundation/hex_digest.h"
#include "core/foundation/recording_telemetry.h"
#include "core/update/update_checker.h"
#include "core/update/updater.h"
#include "support/https_server.h"
#include "support/temporary_folder.h"
#include "core/foundation/json.h"

namespace tsr {
namespace {

using Event = RecordingTelemetry::Event;

// Agrees to each step without touching the disk, so the outcomes below depend on the transfer and
// the digest check alone.
class StagingInstaller final : public UpdateInstalling {
 public:
  std::optional<BuildRefusal> checkWritable(const std::string&) override { return std::nullopt; }
  InstallOutcome install(const std::string&, const std::string&, int64_t) override {
    return InstallOutcome::success("/apps/.staged");
  }
  std::optional<BuildRefusal> swap(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

// Larger than one 65536-byte piece, so the chunked route needs five writes: four full ones and a
// last one of 37856 bytes.
const std::string kImage(300000, 'Z');

std::string digestOf(const std::string& s) {
  return hexDigest(Sha256::of({reinterpret_cast<const uint8_t*>(s.data()), s.size()}));
}

class UpdateHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    // The body is built per request, not here, so server.url is asked for only once the server is
    // running.
    s.Get("/apps/tsr/version.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"version":"2.0","build":121,"url":")" + server.url("/d/T.dmg") +
                        R"(","sha256":")" + digestOf(kImage) +
                        R"(","minimumSystemVersion":"15","published":"p"})",
                    "application/json");
    });
    s.Get("/d/T.dmg", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(kImage, "application/octet-stream");
    });
    s.Get("/d/missing.dmg", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    // Sends the whole image with a 206. The digest would match, so a refusal can only come from
    // the status.
    s.Get("/d/partial.dmg", [](const httplib::Request&, httplib::Response& r) {
      r.status = 206;
      r.set_content(kImage, "application/octet-stream");
    });
    s.Get("/d/chunked.dmg", [](const httplib::Request&, httplib::Response& r) {
      // A chunked reply carries no length, so the updater has to manage without a known total. The
      // provider is called again with the offset reached so far until done ends the body.
      r.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       size_t n = std::min<size_t>(65536, kImage.size() - offset);
                                       sink.write(kImage.data() + offset, n);
                                       if (offset + n == kImage.size()) sink.done();
                                       return true;
                                     });
    });
    s.Get("/d/cut.dmg", [](const httplib::Request&, httplib::Response& r) {
      // Promises all 300000 bytes but delivers 150000 and then returns false, which drops the
      // connection. The client sees a transfer that ends short of its declared length.
      r.set_content_provider(kImage.size(), "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // hang up half-way
                               sink.write(kImage.data(), kImage.size() / 2);
                               return true;
                             });
    });
    // The routes are all in place before the server starts, and the transport is created last with
    // the server's CA file, without which its certificate would not verify.
    server.start();
    transport = std::make_shared<CurlTransport>(server.caFile());
  }

  // Call it after SetUp has started the server, since the address is built from it. The two null
  // callbacks are for opening a page and for relaunching, which no test here gets to.
  std::shared_ptr<Updater> makeUpdater(const std::string& path, const std::string& sha) {
    UpdateManifest manifest{"2.0", 121, server.url(path), sha, "15", "p"};
    return std::make_shared<Updater>(manifest, "1.0", 120, "/apps/Tessarine.app",
                                     downloads.path().string(), std::make_shared<StagingInstaller>(),
                                     transport, std::make_shared<MemoryUserDefaults>(), telemetry,
                                     nullptr, nullptr);
  }

  // Members are destroyed in reverse order, so the fixture lets go of its transport before the
  // server goes away.
  testing::HttpsServer server;
  testing::TemporaryFolder downloads;
  std::shared_ptr<CurlTransport> transport;
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
};

TEST_F(UpdateHttpsTest, CheckFindsTheNewerBuildOverVerifiedTLS) {
  auto checker = std::make_shared<UpdateChecker>(
      BuildInfo("1.0", "120", std::nullopt, std::nullopt, BuildChannel::direct),
      std::make_shared<TransportUpdateFetcher>(transport), std::make_shared<MemoryUserDefaults>(),
      telemetry, nullptr, server.url("/apps/tsr/version.json"));
  UpdateCheckOutcome outcome = blockOn(checker->checkAtLaunch());
  ASSERT_EQ(outcome.kind(), UpdateCheckOutcome::Kind::available);
  EXPECT_EQ(outcome.manifest().url, server.url("/d/T.dmg"));

  // The same server without its CA is not trusted.
  auto untrusting = std::make_shared<UpdateChecker>(
      BuildInfo("1.0", "120", std::nullopt, std::nullopt, BuildChannel::direct),
      std::make_shared<TransportUpdateFetcher>(std::make_shared<CurlTransport>()),
      std::make_shared<MemoryUserDefaults>(), telemetry, nullptr,
      server.url("/apps/tsr/version.json"));
  // The handshake fails before any HTTP status exists, so distrust is reported as a network
  // failure and not under a cause of its own.
  EXPECT_EQ(blockOn(untrusting->checkAtLaunch()),
            UpdateCheckOutcome::failed(UpdateCheckFailure::network));
}

TEST_F(UpdateHttpsTest, DownloadOutcomes) {
  std::string upper = digestOf(kImage);
  // Upper-casing the digest checks that the comparison ignores case. The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string path;
    std::string sha;
    UpdateNotice::Kind kind;
    std::optional<std::string> cause;
  };
  // A 404 and a 206 fail on the status, the wrong digest fails after a complete transfer, and the
  // cut transfer fails as network before its digest matters.
  const Case cases[] = {
      {"/d/T.dmg", upper, UpdateNotice::Kind::ready, std::nullopt},
      {"/d/chunked.dmg", digestOf(kImage), UpdateNotice::Kind::ready, std::nullopt},
      {"/d/T.dmg", digestOf("other"), UpdateNotice::Kind::failed, "bad_hash"},
      {"/d/missing.dmg", digestOf(kImage), UpdateNotice::Kind::failed, "http_status"},
      {"/d/partial.dmg", digestOf(kImage), UpdateNotice::Kind::failed, "http_status"},
      {"/d/cut.dmg", digestOf(kImage), UpdateNotice::Kind::failed, "network"},
  };
  for (const auto& c : cases) {
    auto updater = makeUpdater(c.path, c.sha);
    blockOn(updater->update());
    // The assertion stops the test here, as the next line would otherwise read an empty optional.
    ASSERT_TRUE(updater->notice().has_value()) << c.path;
    EXPECT_EQ(updater->notice()->kind(), c.kind) << c.path;
    if (c.cause) {
      // The recorder is shared by the whole loop, so only the last event belongs to the current
      // case.
      EXPECT_EQ(telemetry->events().back(), (Event{"update_failed", {{"cause", *c.cause}}}))
          << c.path;
    }
    // This holds after success too, because the image is removed once it is staged. It also means
    // that each case starts with an empty folder.
    EXPECT_TRUE(downloads.names().empty()) << c.path;
  }
}

}  // namespace
}  // namespace tsr
