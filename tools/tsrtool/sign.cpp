// Signing application bundles: what the maker's build uses, and what tests
// use to make fixtures.

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

#include "core/platform/file_io.h"
#include "core/platform/code_signature.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"
#include "core/platform/whole_file.h"
#include "core/update/build_refusal.h"
#include "core/update/code_sign_verifier.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

namespace fs = std::filesystem;

// Returns the whole file, or throws with the failed call named. UniqueFd closes the descriptor on
// both ways out.
std::string readText(const fs::path& file) {
  UniqueFd in(systemCalls().open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw AppError::io("open " + file.string(), AppError::cause("open", errno));
  std::string text;
  // readWhole hands back the error number, 0 for success, so errno is not consulted here.
  if (int err = readWhole(in.get(), text)) {
    throw AppError::io("read " + file.string(), AppError::cause("read", err));
  }
  return text;
}

// A refusal of the signature layer, printed with its code.
struct SignFailure {
  std::string code;
  std::string message;
};

// The value, or the failure raised: a failed file call as the error it made.
template <class T>
T taken(CodeSignResult<T> result) {
  // The file error is tested first, so it keeps its own type and passes through run(), which
  // catches only SignFailure. For results whose value is not needed, the call serves purely to
  // raise the failure.
  if (result) return std::move(result).value();
  const CodeSignFailure& failure = result.failure();
  if (failure.ioError) throw *failure.ioError;
  throw SignFailure{failure.code, failure.message};
}

// Turns a refusal of the signature layer into a printed error and a result code. Usage errors and
// file errors are not caught here and go on to the caller.
int run(const std::function<int()>& body) {
  try {
    return body();
  } catch (const SignFailure& e) {
    return printError(e.code, e.message);
  }
}

// The options of each verb.
const std::map<std::string, OptionSpec>& verbs() {
  // Built on the first call and kept. A verb added here also needs a branch in the command below,
  // or it ends in the final return 2.
  static const std::map<std::string, OptionSpec> table{
      {"keygen", {}},
      {"certify", {.values = {"anchor-key", "team", "key", "out"}}},
      {"bundle", {.values = {"team", "team-key", "cert"}}},
      {"notarize", {.values = {"notary-key"}}},
      {"verify", {.values = {"team", "anchor", "notary"}}},
  };
  return table;
}

// The folder of a key pair, made (mode 0700, it holds a secret) when missing.
void makeKeyFolder(const fs::path& dir) {
  // A folder that already exists is accepted and keeps the mode it has; 0700 applies only to one
  // made here. mkdir makes a single level, so the parent has to exist.
  if (systemCalls().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileIO::failure("mkdir", "the key folder", errno);
  }
}

const Registrar kSign(
    "sign",
    "sign keygen DIR | sign certify --anchor-key K --team T --key PUB --out CERT | "
    "sign bundle APP --team T --team-key K --cert C | sign notarize APP --notary-key K | "
    "sign verify APP --team T [--anchor PUB --notary PUB]",
    [](const Args& args) {
      // Not a structured binding: the lambdas below capture the verb.
      const std::pair<std::string, Args> split = takeVerb(args, "sign");
      const std::string& verb = split.first;
      auto found = verbs().find(verb);
      if (found == verbs().end()) throw UsageError{"unknown sign subcommand " + verb};
      const ParsedArgs options = parseArgs(split.second, found->second);
      // Called by the verbs that work on a path, not by certify. "sign bundle A B" leaves two
      // positionals and so ends in a usage error before any key is read.
      auto onePath = [&]() {
        if (options.positional.size() != 1) throw UsageError{"sign " + verb + " takes one path"};
        return fs::path(options.positional[0]);
      };
      return run([&]() {
        if (verb == "keygen") {
          fs::path dir = onePath();
          makeKeyFolder(dir);
          const SigningKeyPair pair = taken(generateSigningKeyPair());
          // The flag is true for the private key only. Each taken() throws on failure, so the
          // paths are printed only once both files are written; if the second write fails, the
          // first file stays behind.
          taken(writeKeyFile(dir / "private.key", pair.privateKey, true));
          taken(writeKeyFile(dir / "public.key", pair.publicKey, false));
          printLine(OrderedJson{{"private", (dir / "private.key").string()},
                                {"public", (dir / "public.key").string()}});
          return 0;
        }
        if (verb == "certify") {
          if (!options.positional.empty()) throw UsageError{"sign certify takes no path"};
          fs::path out = options.required("out");
          // Both keys are read and the certificate is issued before anything is written, so a bad
          // key leaves the --out file as it was.
          const std::string anchorKey = taken(readKeyFile(options.required("anchor-key")));
          const std::string team = options.required("team");
          const std::string teamKey = taken(readKeyFile(options.required("key")));
          const std::string certificate = taken(issueCertificate(anchorKey, team, teamKey));
          taken(writeKeyFile(out, certificate, false));
          printLine(OrderedJson{{"certificate", out.string()}});
          return 0;
        }
        if (verb == "bundle") {
          fs::path app = onePath();
          const std::string team = options.required("team");
          // The certificate and the key are loaded before signBundle runs, so a missing file stops
          // the command with the bundle untouched.
          const std::string certificate = readText(options.required("cert"));
          const std::string teamKey = taken(readKeyFile(options.required("team-key")));
          taken(signBundle(app, team, certificate, teamKey));
          printLine(OrderedJson{{"signed", app.string()}});
          return 0;
        }
        if (verb == "notarize") {
          fs::path app = onePath();
          // The inner taken() runs first: a key that cannot be read throws before notarizeBundle
          // is called.
          taken(notarizeBundle(app, taken(readKeyFile(options.required("notary-key")))));
          printLine(OrderedJson{{"notarized", app.string()}});
          return 0;
        }
        if (verb == "verify") {
          fs::path app = onePath();
          // Starts from the built-in keys and replaces each one separately, so giving only
          // --anchor checks against that anchor together with the built-in notary key.
          CodeSignKeys keys = CodeSignKeys::builtIn();
          if (auto anchor = options.value("anchor")) keys.anchor = taken(readKeyFile(*anchor));
          if (auto notary = options.value("notary")) keys.notary = taken(readKeyFile(*notary));
          CodeSignVerifier verifier(std::optional<std::string>(options.required("team")), keys);
          // A refusal is an ordinary answer here: it is printed as a result line with result 1. An
          // unreadable key file throws earlier and never gets this far.
          if (std::optional<BuildRefusal> refusal = verifier.verify(app)) {
            printLine(OrderedJson{{"refusal", rawValue(*refusal)}});
            return 1;
          }
          printLine(OrderedJson{{"accepted", true}});
          return 0;
        }
        return 2;  // every verb of the table is handled above
      });
    });

}  // namespace
}  // namespace tsr::tool
