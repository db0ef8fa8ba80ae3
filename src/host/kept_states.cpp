#include "host/kept_states.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "host/steps.h"
#include "machine/pc.h"
#include "show/entry.h"

namespace brenthaly::host::kept {

namespace {

constexpr std::uint64_t kMaxPayload = 16u << 20;

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void PutBytes(const void* data, std::size_t size) {
    Put<std::uint64_t>(size);
    if (size > 0) bytes_.append(static_cast<const char*>(data), size);
  }
  void PutString(const std::string& text) { PutBytes(text.data(), text.size()); }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(const std::string& bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  template <typename T>
  T Get() {
    T value{};
    Copy(&value, sizeof value);
    return value;
  }
  // The size of the next block of bytes; its bytes follow with Copy.
  std::size_t BlockSize() {
    const auto size = Get<std::uint64_t>();
    if (size > static_cast<std::uint64_t>(end_ - at_)) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::size_t>(size);
  }
  void Copy(void* out, std::size_t size) {
    if (size == 0) return;
    if (!ok_ || size > static_cast<std::size_t>(end_ - at_)) {
      ok_ = false;
      return;
    }
    std::memcpy(out, at_, size);
    at_ += size;
  }
  std::string GetString() {
    std::string text(BlockSize(), '\0');
    Copy(text.data(), text.size());
    return text;
  }
  bool Ok() const { return ok_ && at_ == end_; }

 private:
  const char* at_;
  const char* end_;
  bool ok_ = true;
};

bool SendAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int socket, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(socket, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Header {
  std::uint32_t type;
  std::uint32_t pad;
  std::uint64_t length;
};

// --- The keeper and the runs it leaves behind ---------------------------------

class KeeperHost : public StepRecorder {
 public:
  KeeperHost(StepTable& table, int program) : StepRecorder(table), program_(program) {}

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    if (live_) return LiveFrame(frame, audio);
    StepRecorder::OnFrame(frame, audio);
    // A frame came after the last server's step: that step is a part.
    if (pending_fd_ >= 0) {
      Writer payload;
      payload.Put<std::uint64_t>(pending_index_);
      if (!Send(program_, Message::kServer, payload.Take(), pending_fd_)) ::_exit(0);
      ::close(pending_fd_);
      pending_fd_ = -1;
      pending_pid_ = -1;
    }
    return true;
  }

  void OnDebugLine(std::string_view line) override {
    if (live_) {
      LiveStep(line);
      return;
    }
    const std::size_t before = table_.steps.size();
    StepRecorder::OnDebugLine(line);
    if (table_.steps.size() == before) return;
    KeepState(table_.steps.size() - 1);
  }

  bool WantsPixels() const override {
    return live_ && request_.pixels && (started_ || (request_.target.IsTime() && machine_->Now() > request_.target_time));
  }
  // The keeper mixes the music so that every state holds its position.
  bool WantsSound() const override { return !live_ || request_.sound; }
  bool MoreKeysComing() const override { return live_ && request_.more_keys; }

  bool Live() const { return live_; }
  void SendEnd(int code, const std::string& message) {
    Writer payload;
    payload.Put<std::int32_t>(code);
    payload.PutString(message);
    payload.Put<std::int64_t>(machine_->Now());
    Send(run_, Message::kEnd, payload.Take());
  }

 private:
  // Leaves a server behind at this step; one that no frame followed is
  // replaced, since the next step's state lands on the same frame.
  void KeepState(std::size_t index) {
    if (pending_pid_ > 0) {
      ::kill(pending_pid_, SIGKILL);
      while (::waitpid(pending_pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::close(pending_fd_);
      pending_fd_ = -1;
      pending_pid_ = -1;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pair[0]);
      ::close(program_);
      Serve(pair[1], index);  // returns only in a run
      return;
    }
    ::close(pair[1]);
    if (pid < 0) {
      ::close(pair[0]);
      return;
    }
    pending_fd_ = pair[0];
    pending_pid_ = pid;
    pending_index_ = index;
  }

  // The server: asleep until a request comes, then a fork that goes on as
  // the run. Its runs are reaped by the system.
  void Serve(int control, std::size_t index) {
    ::prctl(PR_SET_NAME, "brenthaly-kept");
    ::signal(SIGCHLD, SIG_IGN);
    for (;;) {
      Message type{};
      std::string payload;
      int run = -1;
      if (!Receive(control, type, payload, &run)) ::_exit(0);
      if (type != Message::kRequest || run < 0) {
        if (run >= 0) ::close(run);
        continue;
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(control);
        ::prctl(PR_SET_NAME, "brenthaly-seek");
        ::signal(SIGCHLD, SIG_DFL);
        if (!BecomeLive(run, payload, index)) ::_exit(0);
        return;
      }
      ::close(run);
    }
  }

  bool BecomeLive(int run, const std::string& payload, std::size_t index) {
    Reader in(payload);
    request_.target.step = in.GetString();
    request_.target.occurrence = in.Get<std::uint64_t>();
    request_.target_time = in.Get<std::int64_t>();
    request_.pixels = in.Get<std::uint8_t>() != 0;
    request_.sound = in.Get<std::uint8_t>() != 0;
    request_.more_keys = in.Get<std::uint8_t>() != 0;
    if (!in.Ok()) return false;
    live_ = true;
    run_ = run;
    // The run begins at this step's line, which the program hears first.
    const StepMark& step = table_.steps[index];
    SendStep(step.name);
    started_ = !request_.target.IsTime() && request_.target.step == step.name &&
               request_.target.occurrence == step.occurrence;
    return true;
  }

  void LiveStep(std::string_view line) {
    constexpr std::string_view kStep = "step ";
    if (line.substr(0, kStep.size()) != kStep) return;
    const std::string name(line.substr(kStep.size()));
    const std::uint64_t occurrence = ++counts_[name];
    SendStep(name);
    if (!started_ && !request_.target.IsTime() && request_.target.step == name &&
        request_.target.occurrence == occurrence) {
      started_ = true;
    }
  }

  void SendStep(const std::string& name) {
    Writer payload;
    payload.PutString(name);
    payload.Put<std::int64_t>(machine_->Now());
    if (!Send(run_, Message::kStep, payload.Take())) ::_exit(0);
  }

  bool LiveFrame(const machine::Frame& frame, const machine::AudioBlock& audio) {
    if (!started_ && request_.target.IsTime() && frame.time > request_.target_time) started_ = true;
    Writer payload;
    payload.Put<std::uint8_t>(started_ ? 1 : 0);
    payload.Put<std::uint64_t>(frame.number);
    payload.Put<std::int64_t>(frame.time);
    if (started_) {
      payload.Put<std::int32_t>(frame.width);
      payload.Put<std::int32_t>(frame.height);
      payload.Put<std::uint8_t>(frame.text_mode ? 1 : 0);
      payload.Put<std::uint32_t>(frame.start);
      payload.Put<std::int64_t>(frame.rate.num);
      payload.Put<std::int64_t>(frame.rate.den);
      payload.Put<std::uint8_t>(frame.changed ? 1 : 0);
      payload.PutBytes(frame.pixels.data(), frame.pixels.size());
      payload.PutBytes(frame.palette.data(), frame.palette.size());
      payload.Put<std::int32_t>(audio.rate);
      payload.Put<std::int32_t>(audio.channels);
      payload.PutBytes(audio.samples.data(), audio.samples.size() * sizeof(std::int16_t));
    }
    if (!Send(run_, Message::kFrame, payload.Take())) ::_exit(0);
    Message type{};
    std::string reply;
    if (!Receive(run_, type, reply) || type != Message::kReply) ::_exit(0);
    Reader in(reply);
    const bool go_on = in.Get<std::uint8_t>() != 0;
    const auto keys = in.Get<std::uint32_t>();
    for (std::uint32_t i = 0; i < keys && i < 1024; ++i) machine_->Keys().Push(in.Get<machine::KeyCode>());
    return go_on;
  }

  int program_;
  int pending_fd_ = -1;
  pid_t pending_pid_ = -1;
  std::size_t pending_index_ = 0;
  bool live_ = false;
  int run_ = -1;
  Request request_;
  bool started_ = false;
};

}  // namespace

bool Send(int socket, Message type, const std::string& payload, int pass_fd) {
  const Header header{static_cast<std::uint32_t>(type), 0, payload.size()};
  if (pass_fd >= 0) {
    iovec part{const_cast<Header*>(&header), sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &pass_fd, sizeof(int));
    ssize_t n = 0;
    do {
      n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < sizeof header &&
        !SendAll(socket, reinterpret_cast<const char*>(&header) + n, sizeof header - static_cast<std::size_t>(n))) {
      return false;
    }
  } else if (!SendAll(socket, reinterpret_cast<const char*>(&header), sizeof header)) {
    return false;
  }
  return SendAll(socket, payload.data(), payload.size());
}

bool Receive(int socket, Message& type, std::string& payload, int* passed_fd) {
  Header header{};
  iovec part{&header, sizeof header};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = 0;
  do {
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (cmsghdr* passed = CMSG_FIRSTHDR(&message); passed != nullptr; passed = CMSG_NXTHDR(&message, passed)) {
    if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(passed), sizeof(int));
      if (passed_fd != nullptr) {
        *passed_fd = fd;
      } else {
        ::close(fd);
      }
    }
  }
  if (static_cast<std::size_t>(n) < sizeof header &&
      !ReceiveAll(socket, reinterpret_cast<char*>(&header) + n, sizeof header - static_cast<std::size_t>(n))) {
    return false;
  }
  if (header.length > kMaxPayload) return false;
  type = static_cast<Message>(header.type);
  payload.resize(static_cast<std::size_t>(header.length));
  return ReceiveAll(socket, payload.data(), payload.size());
}

void RunKeeper(const machine::MachineConfig& config, const std::string& answer, int socket) {
  ::prctl(PR_SET_NAME, "brenthaly-keep");
  // The program answers for all of them: a terminal's interrupt is its own.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_DFL);
  StepTable table;
  KeeperHost host(table, socket);
  std::istringstream input(answer);
  std::ostream silent(nullptr);
  machine::MachineConfig unseen = Unseen(config, input, silent);
  // On the heap: a machine is a few hundred kilobytes.
  const auto owned = std::make_unique<machine::Machine>(std::move(unseen), &host);
  machine::Machine& machine = *owned;
  host.SetMachine(&machine);
  pc::Bind(&machine);
  ShowExit result;
  try {
    result = RunShow();
  } catch (const machine::QuitRequested&) {
    // A run the program stopped.
    ::_exit(0);
  }
  if (host.Live()) {
    host.SendEnd(result.code, result.message);
    ::_exit(0);
  }
  host.Close(machine.Now());
  table.exit_code = result.code;
  Send(socket, Message::kTable, SerializeSteps(table));
  ::_exit(0);
}

std::string EncodeRequest(const Request& request) {
  Writer out;
  out.PutString(request.target.step);
  out.Put<std::uint64_t>(request.target.occurrence);
  out.Put<std::int64_t>(request.target_time);
  out.Put<std::uint8_t>(request.pixels ? 1 : 0);
  out.Put<std::uint8_t>(request.sound ? 1 : 0);
  out.Put<std::uint8_t>(request.more_keys ? 1 : 0);
  return out.Take();
}

bool DecodeFrame(const std::string& payload, FrameMessage& message) {
  Reader in(payload);
  message.shown = in.Get<std::uint8_t>() != 0;
  machine::Frame& frame = message.frame;
  frame.number = in.Get<std::uint64_t>();
  frame.time = in.Get<std::int64_t>();
  message.audio = machine::AudioBlock{};
  if (message.shown) {
    frame.width = in.Get<std::int32_t>();
    frame.height = in.Get<std::int32_t>();
    frame.text_mode = in.Get<std::uint8_t>() != 0;
    frame.start = in.Get<std::uint32_t>();
    frame.rate.num = in.Get<std::int64_t>();
    frame.rate.den = in.Get<std::int64_t>();
    frame.changed = in.Get<std::uint8_t>() != 0;
    frame.pixels.resize(in.BlockSize());
    in.Copy(frame.pixels.data(), frame.pixels.size());
    if (in.BlockSize() != frame.palette.size()) return false;
    in.Copy(frame.palette.data(), frame.palette.size());
    message.audio.rate = in.Get<std::int32_t>();
    message.audio.channels = in.Get<std::int32_t>();
    const std::size_t bytes = in.BlockSize();
    if (bytes % sizeof(std::int16_t) != 0) return false;
    message.samples.resize(bytes / sizeof(std::int16_t));
    in.Copy(message.samples.data(), bytes);
    message.audio.samples = message.samples;
  }
  return in.Ok();
}

bool DecodeStep(const std::string& payload, std::string& name, std::int64_t& time) {
  Reader in(payload);
  name = in.GetString();
  time = in.Get<std::int64_t>();
  return in.Ok();
}

bool DecodeEnd(const std::string& payload, int& code, std::string& error, std::int64_t& time) {
  Reader in(payload);
  code = in.Get<std::int32_t>();
  error = in.GetString();
  time = in.Get<std::int64_t>();
  return in.Ok();
}

bool DecodeServer(const std::string& payload, std::size_t& step_index) {
  Reader in(payload);
  step_index = static_cast<std::size_t>(in.Get<std::uint64_t>());
  return in.Ok();
}

std::string EncodeReply(bool go_on, const std::vector<machine::KeyCode>& keys) {
  Writer out;
  out.Put<std::uint8_t>(go_on ? 1 : 0);
  out.Put<std::uint32_t>(static_cast<std::uint32_t>(keys.size()));
  for (machine::KeyCode key : keys) out.Put<machine::KeyCode>(key);
  return out.Take();
}

}  // namespace brenthaly::host::kept
