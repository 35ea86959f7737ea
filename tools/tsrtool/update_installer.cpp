#include "tools/tsrtool/update_installer.h"

namespace tsr::tool {
namespace {

// Until the installer service is wired in: every install is refused as unreachable.
class UnreachableInstaller final : public UpdateInstalling {
 public:
  std::optional<BuildRefusal> checkWritable(const std::string&) override { return std::nullopt; }
  InstallOutcome install(const std::string&, const std::string&, int64_t) override {
    return InstallOutcome::refused(BuildRefusal::helperUnavailable);
  }
  std::optional<BuildRefusal> swap(const std::string&, const std::string&) override {
    return BuildRefusal::helperUnavailable;
  }
};

}  // namespace

std::shared_ptr<UpdateInstalling> makeUpdateInstaller(const std::string&) {
  return std::make_shared<UnreachableInstaller>();
}

}  // namespace tsr::tool
