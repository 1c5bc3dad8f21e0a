#include "jack_midi_port.h"

#include <jack/midiport.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace plat::midi {
namespace {

constexpr std::size_t kLengthBytes = sizeof(JackMidiPort::Length);
// Room for many blocks of the largest messages in flight; the process thread empties the queue
// every cycle.
constexpr std::size_t kQueueBytes = std::size_t{1} << 20;
constexpr auto kSendWait = std::chrono::seconds(1);

// MIDI time code, clock and tick, and active sensing: the program has no use for them.
bool Ignored(std::uint8_t status) {
  return status == 0xF1 || status == 0xF8 || status == 0xF9 || status == 0xFE;
}

}  // namespace

// The length of the first queued message, when the whole of it is there.
bool JackMidiPort::NextMessage(Length* length) {
  queued_.load(std::memory_order_acquire);
  const std::size_t available = jack_ringbuffer_read_space(queue_);
  if (available < kLengthBytes) return false;
  jack_ringbuffer_peek(queue_, reinterpret_cast<char*>(length), kLengthBytes);
  return available >= kLengthBytes + *length;
}

std::size_t JackMidiPort::WriteSpace() {
  taken_.load(std::memory_order_acquire);
  return jack_ringbuffer_write_space(queue_);
}

void JackMidiPort::Queued() { queued_.fetch_add(1, std::memory_order_release); }

void JackMidiPort::Taken() { taken_.fetch_add(1, std::memory_order_release); }

std::unique_ptr<JackMidiPort> JackMidiPort::OpenInput(const std::string& client,
                                                      const std::string& port,
                                                      const std::string& peer, Receiver receive,
                                                      std::string* error) {
  std::unique_ptr<JackMidiPort> midi(new JackMidiPort);
  midi->input_ = true;
  midi->receive_ = std::move(receive);
  if (!midi->Open(client, port, peer, error)) return nullptr;
  return midi;
}

std::unique_ptr<JackMidiPort> JackMidiPort::OpenOutput(const std::string& client,
                                                       const std::string& port,
                                                       const std::string& peer,
                                                       std::string* error) {
  std::unique_ptr<JackMidiPort> midi(new JackMidiPort);
  if (!midi->Open(client, port, peer, error)) return nullptr;
  return midi;
}

bool JackMidiPort::Open(const std::string& client, const std::string& port, const std::string& peer,
                        std::string* error) {
  client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr) {
    *error = "no JACK server answers";
    return false;
  }
  queue_ = jack_ringbuffer_create(kQueueBytes);
  if (queue_ == nullptr) {
    *error = "no memory for the port's queue";
    return false;
  }
  // Before the client is active: no latency notification walks its ports yet.
  port_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE,
                             input_ ? JackPortIsInput : JackPortIsOutput, 0);
  if (port_ == nullptr) {
    *error = "cannot make the port " + port;
    return false;
  }
  if (jack_set_process_callback(client_, &JackMidiPort::OnProcess, this) != 0) {
    *error = "cannot take the server's cycles";
    return false;
  }
  jack_on_shutdown(client_, &JackMidiPort::OnShutdown, this);
  if (input_) {
    if (sem_init(&arrived_, 0, 0) != 0) {
      *error = "cannot make the input's semaphore";
      return false;
    }
    arrivedMade_ = true;
    deliverer_ = std::thread([this] { Deliver(); });
  }
  if (jack_activate(client_) != 0) {
    *error = "cannot activate the JACK client";
    return false;
  }
  if (!peer.empty()) {
    const std::string own = jack_port_name(port_);
    const int connected = input_ ? jack_connect(client_, peer.c_str(), own.c_str())
                                 : jack_connect(client_, own.c_str(), peer.c_str());
    if (connected != 0 && connected != EEXIST) {
      *error = "cannot connect to " + peer;
      return false;
    }
  }
  return true;
}

JackMidiPort::~JackMidiPort() {
  // Deactivates the client and stops libjack's threads of it before the server drops its port:
  // no cycle runs and no notification walks the port once this returns.
  if (client_ != nullptr) jack_client_close(client_);
  if (deliverer_.joinable()) {
    stopping_ = true;
    sem_post(&arrived_);
    deliverer_.join();
  }
  if (arrivedMade_) sem_destroy(&arrived_);
  if (queue_ != nullptr) jack_ringbuffer_free(queue_);
}

int JackMidiPort::OnProcess(jack_nframes_t frames, void* self) {
  auto* midi = static_cast<JackMidiPort*>(self);
  if (midi->input_)
    midi->Receive(frames);
  else
    midi->Transmit(frames);
  return 0;
}

void JackMidiPort::OnShutdown(void* self) { static_cast<JackMidiPort*>(self)->shutDown_ = true; }

// Neither waits nor allocates: only the queue and the semaphore pass anything on.
void JackMidiPort::Receive(jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(port_, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  bool queued = false;
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    if (Ignored(event.buffer[0])) continue;
    const auto length = static_cast<Length>(event.size);
    // A reader this far behind loses the message, as a full driver buffer would.
    if (WriteSpace() < kLengthBytes + length) continue;
    jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&length), kLengthBytes);
    jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(event.buffer), length);
    Queued();
    queued = true;
  }
  if (queued) sem_post(&arrived_);
}

void JackMidiPort::Transmit(jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(port_, frames);
  jack_midi_clear_buffer(buffer);
  const std::size_t largest = jack_midi_max_event_size(buffer);
  Length length = 0;
  while (NextMessage(&length)) {
    // A message that no cycle's buffer holds would stop every later one.
    if (length > largest) {
      jack_ringbuffer_read_advance(queue_, kLengthBytes + length);
      Taken();
      continue;
    }
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, length);
    if (event == nullptr) return;  // this cycle's buffer is full: the next one takes it
    jack_ringbuffer_read_advance(queue_, kLengthBytes);
    jack_ringbuffer_read(queue_, reinterpret_cast<char*>(event), length);
    Taken();
  }
}

void JackMidiPort::Deliver() {
  std::vector<std::uint8_t> message;
  for (;;) {
    while (sem_wait(&arrived_) != 0 && errno == EINTR) {
    }
    if (stopping_) return;
    // A message still being queued comes with a later post.
    Length length = 0;
    while (NextMessage(&length)) {
      jack_ringbuffer_read_advance(queue_, kLengthBytes);
      message.resize(length);
      jack_ringbuffer_read(queue_, reinterpret_cast<char*>(message.data()), length);
      Taken();
      receive_(message.data(), message.size());
    }
  }
}

void JackMidiPort::Send(const std::uint8_t* data, std::size_t length) {
  if (length == 0 || kLengthBytes + length >= kQueueBytes) return;
  std::lock_guard lock(sendLock_);
  const auto deadline = std::chrono::steady_clock::now() + kSendWait;
  while (WriteSpace() < kLengthBytes + length) {
    if (shutDown_ || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto size = static_cast<Length>(length);
  jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&size), kLengthBytes);
  jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(data), length);
  Queued();
}

}  // namespace plat::midi
