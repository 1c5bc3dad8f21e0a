// In-process virtual MIDI devices.
#include <vmidi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "midi_backend.h"

namespace plat::midi {
namespace {

class VirtualCore : public std::enable_shared_from_this<VirtualCore> {
 public:
  VirtualCore(vmidi::NameSource name, vmidi::Receiver receiver)
      : name_(std::move(name)),
        receiver_(std::move(receiver)),
        driver_(std::make_shared<DriverThread>()) {}

  std::string Name() const { return name_(); }

  bool Send(const std::uint8_t* data, std::size_t length) {
    std::lock_guard lock(lock_);
    if (detached_) return false;
    auto in = in_.lock();
    if (!in) return true;  // nobody listens: the bytes are gone, as on a cable
    std::vector<std::uint8_t> bytes(data, data + length);
    driver_->Post([in, bytes = std::move(bytes)] { in->Feed(bytes.data(), bytes.size()); });
    return true;
  }

  void Detach();

  void SetStalled(bool stalled) {
    std::shared_ptr<OutPort> out;
    {
      std::lock_guard lock(lock_);
      stalled_ = stalled;
      out = out_.lock();
    }
    if (!stalled && out) out->Wake();
  }

  bool Stalled() {
    std::lock_guard lock(lock_);
    return stalled_;
  }

  MMRESULT OpenIn(InProc callback, DWORD_PTR instance, std::shared_ptr<InPort>& port) {
    std::lock_guard lock(lock_);
    if (detached_) return MMSYSERR_NODRIVER;
    // Bytes sent while the port closed may keep it alive for a moment in work queued on the
    // driver thread; a closed port no longer holds the device.
    if (const auto open = in_.lock(); open && !open->Closed()) return MMSYSERR_ALLOCATED;
    port = std::make_shared<InPort>(driver_, callback, instance);
    in_ = port;
    return MMSYSERR_NOERROR;
  }

  MMRESULT OpenOut(std::shared_ptr<OutPort>& port) {
    std::lock_guard lock(lock_);
    if (detached_) return MMSYSERR_NODRIVER;
    // A closed port may outlive its handle for a moment in work queued on the driver thread; it
    // no longer holds the device.
    if (const auto open = out_.lock(); open && !open->Closed()) return MMSYSERR_ALLOCATED;
    std::weak_ptr<VirtualCore> weak = weak_from_this();
    port = std::make_shared<OutPort>(
        driver_,
        [weak](const std::uint8_t* data, std::size_t length) {
          auto self = weak.lock();
          if (self && self->receiver_) self->receiver_(data, length);
        },
        [weak] {
          auto self = weak.lock();
          return self && self->Stalled();
        });
    out_ = port;
    return MMSYSERR_NOERROR;
  }

 private:
  const vmidi::NameSource name_;
  const vmidi::Receiver receiver_;
  const std::shared_ptr<DriverThread> driver_;

  std::mutex lock_;
  bool detached_ = false;
  bool stalled_ = false;
  // At most one open input and one open output; the handle owns the port.
  std::weak_ptr<InPort> in_;
  std::weak_ptr<OutPort> out_;
};

std::mutex g_devicesLock;
std::vector<std::shared_ptr<VirtualCore>> g_devices;
std::atomic<bool> g_systemHidden{false};

void VirtualCore::Detach() {
  std::shared_ptr<InPort> in;
  std::shared_ptr<OutPort> out;
  {
    std::lock_guard lock(lock_);
    if (detached_) return;
    detached_ = true;
    in = in_.lock();
    out = out_.lock();
  }
  {
    std::lock_guard lock(g_devicesLock);
    std::erase_if(g_devices, [this](const auto& device) { return device.get() == this; });
  }
  // Held buffers go back to their owners on the driver thread, then the thread ends.
  driver_->RunSync([&] {
    if (in) in->Vanish();
    if (out) out->Vanish();
  });
  driver_->Stop();
}

class VirtualDevice final : public vmidi::Device {
 public:
  explicit VirtualDevice(std::shared_ptr<VirtualCore> core) : core_(std::move(core)) {}
  ~VirtualDevice() override { core_->Detach(); }
  bool Send(const std::uint8_t* data, std::size_t length) override {
    return core_->Send(data, length);
  }
  void Detach() override { core_->Detach(); }
  void SetStalled(bool stalled) override { core_->SetStalled(stalled); }
  std::string Name() const override { return core_->Name(); }

 private:
  std::shared_ptr<VirtualCore> core_;
};

std::vector<std::shared_ptr<VirtualCore>> Devices() {
  std::lock_guard lock(g_devicesLock);
  return g_devices;
}

}  // namespace

bool SystemDevicesHidden() { return g_systemHidden.load(); }

std::vector<DeviceEntry> VirtualInputs() {
  std::vector<DeviceEntry> entries;
  for (const auto& core : Devices()) {
    DeviceEntry entry;
    entry.name = ShortName(core->Name());
    entry.openIn = [core](InProc callback, DWORD_PTR instance, std::shared_ptr<InPort>& port) {
      return core->OpenIn(callback, instance, port);
    };
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<DeviceEntry> VirtualOutputs() {
  std::vector<DeviceEntry> entries;
  for (const auto& core : Devices()) {
    DeviceEntry entry;
    entry.name = ShortName(core->Name());
    entry.openOut = [core](std::shared_ptr<OutPort>& port) { return core->OpenOut(port); };
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace plat::midi

namespace plat::vmidi {

void HideSystemDevices() { midi::g_systemHidden = true; }

std::shared_ptr<Device> Attach(const std::string& name, Receiver receiver) {
  return Attach([name] { return name; }, std::move(receiver));
}

std::shared_ptr<Device> Attach(NameSource name, Receiver receiver) {
  auto core = std::make_shared<midi::VirtualCore>(name, std::move(receiver));
  {
    std::lock_guard lock(midi::g_devicesLock);
    midi::g_devices.push_back(core);
  }
  return std::make_shared<midi::VirtualDevice>(core);
}

}  // namespace plat::vmidi
