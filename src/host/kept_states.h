// Kept states of the show, for seeks that land at once.
//
// The show's code keeps its state in globals and on its own call stack, so a
// state of a run cannot be copied within the process; a copy of the process
// can hold one. A keeper process runs the show from the start with the
// answer, unseen but with the music mixed, and makes the whole run's table of
// steps. At the line of every step that shows frames it leaves a copy of
// itself behind, a state server, asleep on a socket to the program. A seek
// asks the server of the last part at or before its point for a run: the
// server forks once more, and that copy goes on with the show from there,
// unseen up to the point, then sending every frame (pixels, palette, sound)
// and step line to the program, which hands them to its sinks as it does for
// a run of its own, and answers each frame with the keys pressed meanwhile
// and whether to go on. The run is the very one a run from the start would
// make: the same machine state, the same music position.
//
// Servers end when the program closes their socket (or ends); a run ends
// when the program stops answering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/session.h"

namespace brenthaly::host::kept {

enum class Message : std::uint32_t {
  kServer = 1,  // keeper → program: a state server's socket, at a step
  kTable,       // keeper → program: the whole run's steps, last
  kRequest,     // program → server: a run to a point, with the run's socket
  kStep,        // run → program: a step line
  kFrame,       // run → program: a frame (only its number and time when unseen)
  kEnd,         // run → program: the show ended
  kReply,       // program → run: keys, and whether to go on
};

// Whole messages on a stream socket, a file descriptor passed along with
// one if wanted. False when the other end is gone.
bool Send(int socket, Message type, const std::string& payload, int pass_fd = -1);
bool Receive(int socket, Message& type, std::string& payload, int* passed_fd = nullptr);

// In the keeper process (forked by the program): runs the show for the table
// and the servers, writes to `socket`, and never returns to the caller's
// code except as a run that a server started, which ends the process itself.
[[noreturn]] void RunKeeper(const machine::MachineConfig& config, const std::string& answer, int socket);

struct Request {
  ShowPoint target;               // where the run starts showing
  std::int64_t target_time = 0;   // the point's time, for a time
  bool pixels = true;
  bool sound = true;
  bool more_keys = false;
};
std::string EncodeRequest(const Request& request);

// A frame as a run sends it: `shown` false for a frame passed unseen.
struct FrameMessage {
  bool shown = false;
  machine::Frame frame;
  machine::AudioBlock audio;  // its samples are in `samples`
  std::vector<std::int16_t> samples;
};
bool DecodeFrame(const std::string& payload, FrameMessage& message);
bool DecodeStep(const std::string& payload, std::string& name, std::int64_t& time);
bool DecodeEnd(const std::string& payload, int& code, std::string& error, std::int64_t& time);
bool DecodeServer(const std::string& payload, std::size_t& step_index);
std::string EncodeReply(bool go_on, const std::vector<machine::KeyCode>& keys);

}  // namespace brenthaly::host::kept
