// Signing application bundles: what the maker's build uses, and what tests
// use to make fixtures.

#include <filesystem>

#include "core/platform/code_signature.h"
#include "core/update/build_refusal.h"
#include "core/update/code_sign_verifier.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

namespace fs = std::filesystem;

std::string required(const Options& options, const std::string& name) {
  std::optional<std::string> value = options.value(name);
  if (!value) throw UsageError{"--" + name + " is required"};
  return *value;
}

std::string readText(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) throw AppError::io("open " + file.string(), AppError::cause("open", errno));
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) throw AppError::io("read " + file.string(), AppError::cause("read", EIO));
  return text;
}

int run(const std::function<int()>& body) {
  try {
    return body();
  } catch (const CodeSignError& e) {
    return printError(e.code(), e.what());
  }
}

const Registrar kSign(
    "sign",
    "sign keygen DIR | sign certify --anchor-key K --team T --key PUB --out CERT | "
    "sign bundle APP --team T --team-key K --cert C | sign notarize APP --notary-key K | "
    "sign verify APP --team T [--anchor PUB --notary PUB]",
    [](const Args& args) {
      if (args.empty()) throw UsageError{"sign needs a subcommand"};
      const std::string verb = args[0];
      Options options(Args(args.begin() + 1, args.end()));
      auto onePath = [&]() {
        if (options.positional.size() != 1) throw UsageError{"sign " + verb + " takes one path"};
        return fs::path(options.positional[0]);
      };
      return run([&]() {
        if (verb == "keygen") {
          fs::path dir = onePath();
          SigningKeyPair pair = generateSigningKeyPair();
          writeKeyFile(dir / "private.key", pair.privateKey, true);
          writeKeyFile(dir / "public.key", pair.publicKey, false);
          printLine(OrderedJson{{"private", (dir / "private.key").string()},
                                {"public", (dir / "public.key").string()}});
          return 0;
        }
        if (verb == "certify") {
          if (!options.positional.empty()) throw UsageError{"sign certify takes no path"};
          fs::path out = required(options, "out");
          std::string certificate = issueCertificate(readKeyFile(required(options, "anchor-key")),
                                                     required(options, "team"),
                                                     readKeyFile(required(options, "key")));
          writeKeyFile(out, certificate, false);
          printLine(OrderedJson{{"certificate", out.string()}});
          return 0;
        }
        if (verb == "bundle") {
          fs::path app = onePath();
          signBundle(app, required(options, "team"), readText(required(options, "cert")),
                     readKeyFile(required(options, "team-key")));
          printLine(OrderedJson{{"signed", app.string()}});
          return 0;
        }
        if (verb == "notarize") {
          fs::path app = onePath();
          notarizeBundle(app, readKeyFile(required(options, "notary-key")));
          printLine(OrderedJson{{"notarized", app.string()}});
          return 0;
        }
        if (verb == "verify") {
          fs::path app = onePath();
          CodeSignKeys keys = CodeSignKeys::builtIn();
          if (auto anchor = options.value("anchor")) keys.anchor = readKeyFile(*anchor);
          if (auto notary = options.value("notary")) keys.notary = readKeyFile(*notary);
          CodeSignVerifier verifier(std::optional<std::string>(required(options, "team")), keys);
          if (std::optional<BuildRefusal> refusal = verifier.verify(app)) {
            printLine(OrderedJson{{"refusal", rawValue(*refusal)}});
          } else {
            printLine(OrderedJson{{"accepted", true}});
          }
          return 0;
        }
        throw UsageError{"unknown sign subcommand " + verb};
      });
    });

}  // namespace
}  // namespace tsr::tool
