#include "sim/session.h"

#include <timescale.h>

#include <filesystem>
#include <system_error>

#include "sim/profile.h"

namespace sim {

Session::Session(const SessionOptions& options, const Profile& profile)
    : options_(options), device_(profile) {}

Session::~Session() = default;

std::unique_ptr<Session> Session::Create(const SessionOptions& options, std::string* error) {
  auto profile = ParseProfile(options.profile, error);
  if (!profile) {
    *error = "--simulate: " + *error;
    return nullptr;
  }
  std::unique_ptr<Session> session(new Session(options, *profile));
  // A flash file that exists is the device's flash as an earlier run left it.
  std::error_code ec;
  if (!options.flashFile.empty() && std::filesystem::exists(options.flashFile, ec) &&
      !session->device_.LoadFlashFile(options.flashFile, error)) {
    *error = "--sim-flash: " + *error;
    return nullptr;
  }
  // Without a log to write, copying every block into the record is wasted work.
  session->device_.KeepRecord(!options.logFile.empty());
  plat::SetTimeScale(options.timeScale);
  return session;
}

void Session::Attach(plat::vmidi::NameSource name) {
  ports_ = std::make_unique<VirtualPorts>(device_, std::move(name));
}

bool Session::Finish(std::string* error) {
  ports_.reset();
  bool written = true;
  std::string why;
  if (!options_.logFile.empty() && !device_.WriteLogFile(options_.logFile, &why)) {
    *error = why;
    written = false;
  }
  if (!options_.flashFile.empty() && !device_.WriteFlashFile(options_.flashFile, &why)) {
    *error = written ? why : *error + "; " + why;
    written = false;
  }
  return written;
}

}  // namespace sim
