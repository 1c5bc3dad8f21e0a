// The simulated device as a module of its own for a web page (q8sim.js, Q8Sim): a page wires it
// to Web MIDI ports of its own making, so that the device answers over the program's real Web
// MIDI path. web_device.js gives it its JS face. Each device answers on a thread of its own
// (DeviceThread), as it does behind the in-process ports, so that its waits (latency, a busy
// device, the link and the flash) never hold up the page; what it sends goes to the page's main
// thread, in order.
#include <emscripten.h>
#include <emscripten/threading.h>
#include <timescale.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "sim/device.h"
#include "sim/device_thread.h"
#include "sim/profile.h"

namespace {

struct WebDevice {
  explicit WebDevice(sim::Profile profile) : device(std::move(profile)), thread(device) {}
  sim::Device device;
  sim::DeviceThread thread;
};

std::mutex g_devicesLock;
std::map<int, std::shared_ptr<WebDevice>> g_devices;
int g_nextDevice = 1;
std::string g_error;  // why the last create failed

std::shared_ptr<WebDevice> Find(int id) {
  std::lock_guard lock(g_devicesLock);
  auto it = g_devices.find(id);
  return it == g_devices.end() ? nullptr : it->second;
}

char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* q8sim_buffer(int length) {
  return std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1);
}

EMSCRIPTEN_KEEPALIVE void q8sim_free(void* buffer) { std::free(buffer); }

// A device with the fault profile `profile`; 0 when the profile is invalid (q8sim_error says
// why).
EMSCRIPTEN_KEEPALIVE int q8sim_create(const char* profile) {
  std::string error;
  auto parsed = sim::ParseProfile(profile, &error);
  std::lock_guard lock(g_devicesLock);
  if (!parsed) {
    g_error = error;
    return 0;
  }
  const int id = g_nextDevice++;
  auto device = std::make_shared<WebDevice>(std::move(*parsed));
  // Each message the device sends goes to the page's main thread as a copy that the page frees.
  device->device.SetSender([id](const std::uint8_t* data, std::size_t length) {
    void* copy = std::malloc(length > 0 ? length : 1);
    if (copy == nullptr) return;
    std::memcpy(copy, data, length);
    MAIN_THREAD_ASYNC_EM_ASM({ Module.q8simSent($0, $1, $2); }, id, copy, length);
  });
  g_devices[id] = std::move(device);
  return id;
}

EMSCRIPTEN_KEEPALIVE const char* q8sim_error() { return g_error.c_str(); }

// A message from the program; recorded now, answered on the device's thread.
EMSCRIPTEN_KEEPALIVE void q8sim_receive(int id, const std::uint8_t* data, int length) {
  if (auto device = Find(id); device && length > 0)
    device->thread.Post(data, static_cast<std::size_t>(length));
}

// Copies `count` bytes of the flash from `address` to `out`; 0 when outside the flash.
EMSCRIPTEN_KEEPALIVE int q8sim_flash(int id, std::uint32_t address, std::uint32_t count,
                                     std::uint8_t* out) {
  auto device = Find(id);
  if (!device || address > kFlashSize || count > kFlashSize - address) return 0;
  const auto bytes = device->device.ReadFlash(address, count);
  std::memcpy(out, bytes.data(), bytes.size());
  return 1;
}

// The record of every message, one line each as q8sim --log writes it; the caller frees it.
EMSCRIPTEN_KEEPALIVE char* q8sim_log(int id) {
  auto device = Find(id);
  if (!device) return nullptr;
  std::ostringstream out;
  device->device.WriteLog(out);
  return Copy(out.str());
}

EMSCRIPTEN_KEEPALIVE double q8sim_unerased(int id) {
  auto device = Find(id);
  return device ? static_cast<double>(device->device.UnerasedBytesWritten()) : 0;
}

EMSCRIPTEN_KEEPALIVE int q8sim_updating(int id) {
  auto device = Find(id);
  return device && device->device.Updating() ? 1 : 0;
}

// Divides every wait of the devices by `factor`, as --time-scale does.
EMSCRIPTEN_KEEPALIVE void q8sim_time_scale(double factor) { plat::SetTimeScale(factor); }
}
