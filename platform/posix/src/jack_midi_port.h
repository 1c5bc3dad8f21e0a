// One MIDI port of this process on a running JACK server, on a JACK client of its own: the
// program's ports to a device over JACK (rtmidi_backend.cpp) and the simulator's ports
// (system_ports.cpp).
//
// Whenever the server's graph changes, libjack hands every active client a latency notification
// on the client's notification thread, which walks the client's list of its own ports; and
// jack_port_register and jack_port_unregister change that list on the caller's thread, without
// a lock. A port registered or unregistered while its client is active can therefore be taken
// out from under that walk, which then reads a freed list node: a crash in libjack's thread when
// ports close under load, since RtMidi's JACK ports unregister their port when they close. Here
// the port is registered before its client is activated and never unregistered: closing the
// client takes it away, after libjack has stopped the client's threads.
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plat::midi {

class JackMidiPort {
 public:
  using Length = std::uint32_t;  // of each message in the queue, ahead of its bytes
  using Receiver = std::function<void(const std::uint8_t* data, std::size_t length)>;

  // An input port `port` on a client called `client` (JACK makes the name unique), connected
  // from the port `peer` (a full name) unless that is empty. Every message that arrives, other
  // than timing and active sensing, goes to `receive` on a thread of the port's own. Returns
  // nullptr with *error saying why when no server answers or the port cannot be made or
  // connected.
  static std::unique_ptr<JackMidiPort> OpenInput(const std::string& client, const std::string& port,
                                                 const std::string& peer, Receiver receive,
                                                 std::string* error);
  // An output port, connected to `peer` unless that is empty.
  static std::unique_ptr<JackMidiPort> OpenOutput(const std::string& client,
                                                  const std::string& port, const std::string& peer,
                                                  std::string* error);
  // Closes the client and with it the port; `receive` is not called once this returns.
  ~JackMidiPort();
  JackMidiPort(const JackMidiPort&) = delete;
  JackMidiPort& operator=(const JackMidiPort&) = delete;

  // Hands one message to the next cycles of an output port. Waits while earlier messages fill
  // the queue; a message that the server does not take within a second, or once it has shut
  // the client down, is lost, as on a pulled cable.
  void Send(const std::uint8_t* data, std::size_t length);

 private:
  JackMidiPort() = default;
  bool Open(const std::string& client, const std::string& port, const std::string& peer,
            std::string* error);
  static int OnProcess(jack_nframes_t frames, void* self);
  static void OnShutdown(void* self);
  void Receive(jack_nframes_t frames);   // process thread, input
  void Transmit(jack_nframes_t frames);  // process thread, output
  void Deliver();                        // the input's own thread
  // The queue's reader and writer, each on one thread at a time.
  bool NextMessage(Length* length);
  std::size_t WriteSpace();
  void Queued();  // after a message went in
  void Taken();   // after a message came out

  bool input_ = false;
  Receiver receive_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  // Messages between the process thread and the others, each as its length and its bytes: into
  // the port's cycles (output) or out of them to Deliver (input).
  jack_ringbuffer_t* queue_ = nullptr;
  // The ring buffer's own indices are plain words inside libjack, an order that ThreadSanitizer
  // cannot see: it took every copy through the queue for a race, and the reports (left out by
  // the suppressions, but each one still made) slowed a sanitized update over JACK several
  // times. Counting each message in and out with release and acquire makes the same order
  // visible; it costs two atomic operations a message.
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<bool> shutDown_{false};
  std::mutex sendLock_;  // one writer of queue_ at a time

  // Input: the process thread posts `arrived_` once it has queued messages; the thread ends
  // when woken with `stopping_` set.
  sem_t arrived_{};
  bool arrivedMade_ = false;
  std::atomic<bool> stopping_{false};
  std::thread deliverer_;
};

}  // namespace plat::midi
