#include "sim/session.h"

#include <timescale.h>

#include <filesystem>
#include <system_error>

#include "sim/profile.h"

namespace sim {

Session::Session(const SessionOptions& options) : options_(options) {}

Session::~Session() = default;

std::unique_ptr<Session> Session::Create(const SessionOptions& options, std::string* error) {
  std::unique_ptr<Session> session(new Session(options));
  if (!options.replayFile.empty()) {
    session->replay_ = Replay::Load(options.replayFile, error);
    if (!session->replay_) {
      *error = "--sim-replay: " + *error;
      return nullptr;
    }
  } else {
    auto profile = ParseProfile(options.profile, error);
    if (!profile) {
      *error = "--simulate: " + *error;
      return nullptr;
    }
    session->device_ = std::make_unique<Device>(*profile);
    // A flash file that exists is the device's flash as an earlier run left it.
    std::error_code ec;
    if (!options.flashFile.empty() && std::filesystem::exists(options.flashFile, ec) &&
        !session->device_->LoadFlashFile(options.flashFile, error)) {
      *error = "--sim-flash: " + *error;
      return nullptr;
    }
  }
  // The log goes to its file as the device works; the record in memory would only repeat it.
  session->Log().KeepRecord(false);
  if (!options.logFile.empty() && !session->Log().StreamLog(options.logFile, error)) {
    *error = "--sim-log: " + *error;
    return nullptr;
  }
  plat::SetTimeScale(options.timeScale);
  return session;
}

Responder& Session::Attached() {
  if (replay_) return *replay_;
  return *device_;
}

MessageLog& Session::Log() { return replay_ ? replay_->Log() : device_->Log(); }

void Session::Attach(plat::vmidi::NameSource name) {
  // A device of the system under the same name would come first and be preselected instead:
  // the program would update a device that is not the simulator.
  plat::vmidi::HideSystemDevices();
  if (!options_.portName.empty()) name = [chosen = options_.portName] { return chosen; };
  ports_ = std::make_unique<VirtualPorts>(Attached(), std::move(name));
}

bool Session::Finish(std::string* error) {
  // What the trace still holds for the program would go nowhere now.
  if (replay_) replay_->Halt();
  ports_.reset();
  bool written = true;
  std::string why;
  if (!Log().EndLog(&why)) {
    *error = why;
    written = false;
  }
  if (device_ && !options_.flashFile.empty() &&
      !device_->WriteFlashFile(options_.flashFile, &why)) {
    *error = written ? why : *error + "; " + why;
    written = false;
  }
  return written;
}

std::string Session::ReplayMismatch() const { return replay_ ? replay_->Mismatch() : ""; }

}  // namespace sim
