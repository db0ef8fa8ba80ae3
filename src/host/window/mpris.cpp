/*
 * Puts the player on the session bus. Two tables of sd-bus callbacks answer property reads from
 * the state last given to Update and turn calls into queued requests. Connect registers both
 * tables and then takes a name; after that, calls are answered while Process runs. The window
 * empties the queue with Pending and Take, acts on the requests, and reports the outcome through
 * Update, which stores it and announces what changed.
 */
#include "host/window/mpris.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace brenthaly::host {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kName = "org.mpris.MediaPlayer2.brenthaly";
// The show is the one track. This path is given out as mpris:trackid and compared in
// OnSetPosition, so both must use the same constant.
constexpr const char* kTrack = "/org/brenthaly/show";
// A queue of calls no window takes is cut: a bus never grows the program.
constexpr std::size_t kMaxRequests = 64;

// The userdata is the Mpris pointer that Connect hands over with each table, so the cast holds
// only for callbacks registered that way.
Mpris* Self(void* userdata) { return static_cast<Mpris*>(userdata); }

// Queues first and replies with an empty message at once: the caller learns that the call arrived,
// not that the window has acted on it.
int Request(sd_bus_message* m, void* userdata, MprisRequest request) {
  Self(userdata)->Push(request);
  return sd_bus_reply_method_return(m, "");
}

// The methods without arguments differ only in their command. The table gives Stop to OnPause as
// well, so it has no handler here.
int OnRaise(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kRaise}); }
int OnQuit(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kQuit}); }
int OnPlay(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kPlay}); }
int OnPause(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kPause}); }
int OnPlayPause(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kPlayPause}); }
int OnNext(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kNext}); }
int OnPrevious(sd_bus_message* m, void* u, sd_bus_error*) { return Request(m, u, {MprisCommand::kPrevious}); }

// The offset is signed: -5000000 asks for five seconds back. It is passed on as it came, without
// being held within the show.
int OnSeek(sd_bus_message* m, void* u, sd_bus_error*) {
  std::int64_t offset = 0;
  // A negative return makes sd-bus answer the call with an error, and nothing is queued.
  if (const int r = sd_bus_message_read(m, "x", &offset); r < 0) return r;
  MprisRequest request{MprisCommand::kSeekBy};
  request.micros = offset;
  return Request(m, u, request);
}

int OnSetPosition(sd_bus_message* m, void* u, sd_bus_error*) {
  const char* track = nullptr;
  std::int64_t position = 0;
  if (const int r = sd_bus_message_read(m, "ox", &track, &position); r < 0) return r;
  // A position for another track, or outside the show, is none (as MPRIS has it).
  const std::int64_t length = Self(u)->State().length_micros;
  // The upper bound counts only once the length is known: with a length of 60000000, position
  // 60000000 passes and 60000001 does not; with a length of 0 both pass.
  if (track == nullptr || std::strcmp(track, kTrack) != 0 || position < 0 || (length > 0 && position > length)) {
    // A dropped position still gets its reply, so that the caller is not left waiting for one.
    return sd_bus_reply_method_return(m, "");
  }
  MprisRequest request{MprisCommand::kSetPosition};
  request.micros = position;
  return Request(m, u, request);
}

// sd_bus_error_set returns a negative number for the error it fills in, which makes sd-bus send
// that error as the reply. The URI is not even read.
int OnOpenUri(sd_bus_message*, void*, sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "the player plays its own show only");
}

// A getter appends one value of the type its table row declares; the two must agree, or the reply
// fails. sd-bus takes a "b" as an int, hence the 1.
int GetTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}
int GetFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}
int GetIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "BrEnthaLy");
}
int GetDesktopEntry(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "brenthaly");
}
// An array takes its count first, so the 0 makes an empty list and no strings follow.
int GetNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}
// Serves Rate, MinimumRate and MaximumRate alike, which tells a client that the speed is fixed.
int GetRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 1.0);
}
int GetStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  const MprisState& s = Self(u)->State();
  // The end wins over a pause: a show that is both reads as Stopped.
  return sd_bus_message_append(reply, "s", s.ended ? "Stopped" : s.paused ? "Paused" : "Playing");
}
int GetPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  // Only as fresh as the last Update; nothing is reckoned forward from it here.
  return sd_bus_message_append(reply, "x", Self(u)->State().position_micros);
}
int GetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  return sd_bus_message_append(reply, "d", Self(u)->State().volume);
}
int SetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* u, sd_bus_error*) {
  double volume = 0.0;
  if (const int r = sd_bus_message_read(value, "d", &volume); r < 0) return r;
  MprisRequest request{MprisCommand::kVolume};
  // A client may send more than full volume: 1.5 becomes 1.0, and -0.2 becomes 0.0.
  request.volume = std::clamp(volume, 0.0, 1.0);
  // The stored state stays as it is, so a read gives the old volume until the window has taken the
  // request and called Update.
  Self(u)->Push(request);
  return 0;
}

// One "{sv}" entry of the metadata, its value of type `type`.
template <typename T>
int Entry(sd_bus_message* reply, const char* key, const char* type, T value) {
  // The value goes through a variadic call, so T must be just what `type` stands for: 64 bits for
  // "x", a C string for "s" and "o". Each step runs only if the one before it succeeded, and the
  // first error is the result.
  int r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', type);
  if (r >= 0) r = sd_bus_message_append(reply, type, value);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int GetMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  const MprisState& s = Self(u)->State();
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = Entry(reply, "mpris:trackid", "o", kTrack);
  // While the length is not known the entry is left out, so that clients do not take the show for
  // one of no length.
  if (r >= 0 && s.length_micros > 0) r = Entry(reply, "mpris:length", "x", s.length_micros);
  if (r >= 0) r = Entry(reply, "xesam:title", "s", s.chapter.empty() ? "BrEnthaLy" : s.chapter.c_str());
  if (r >= 0) r = Entry(reply, "xesam:album", "s", "BrEnthaLy");
  if (r >= 0 && !s.art_url.empty()) r = Entry(reply, "mpris:artUrl", "s", s.art_url.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// sd-bus reads the tables in place rather than copying them, so they must outlive the slots made
// from them.
const sd_bus_vtable kRootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", OnRaise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", OnQuit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", GetFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", GetIdentity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("DesktopEntry", "s", GetDesktopEntry, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", GetNoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", GetNoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Each property that Update announces needs the EMITS_CHANGE flag here, as sd-bus refuses to
// announce one without it. Position has no such flag.
const sd_bus_vtable kPlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", OnNext, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", OnPrevious, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", OnPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", OnPlayPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", OnPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", OnPlay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", OnSeek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", OnSetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", OnOpenUri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", GetStatus, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Rate", "d", GetRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinimumRate", "d", GetRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", GetRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", GetMetadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", GetVolume, SetVolume, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Position", "x", GetPosition, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoPrevious", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPlay", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", GetTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Owns the connection and the two registrations. Unset pointers are fine to release, so a Connect
// that gives up halfway cleans up through this destructor too.
struct Mpris::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* root = nullptr;
  sd_bus_slot* player = nullptr;
  ~Bus() {
    sd_bus_slot_unref(player);
    sd_bus_slot_unref(root);
    // The flush sends what is still queued, such as the reply to a Quit, before the connection
    // closes.
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

std::unique_ptr<Mpris> Mpris::Connect() {
  // The constructor is private, which std::make_unique could not reach. The object stays on the
  // heap, as the tables keep its address.
  std::unique_ptr<Mpris> mpris(new Mpris());
  mpris->bus_ = std::make_unique<Bus>();
  Bus& b = *mpris->bus_;
  if (sd_bus_open_user(&b.bus) < 0) return nullptr;
  // Both tables are in place before the name is asked for, so that a client that sees the name
  // appear finds the player behind it.
  if (sd_bus_add_object_vtable(b.bus, &b.root, kPath, kRoot, kRootTable, mpris.get()) < 0) return nullptr;
  if (sd_bus_add_object_vtable(b.bus, &b.player, kPath, kPlayer, kPlayerTable, mpris.get()) < 0) return nullptr;
  // A second window takes a name of its own, as MPRIS has it.
  if (sd_bus_request_name(b.bus, kName, 0) < 0) {
    // With flags of 0 the first request neither waits for the name nor takes it over, so it fails
    // while another window holds it. Process 4321 then asks for the name ending in
    // ".instance4321".
    const std::string instance = std::string(kName) + ".instance" + std::to_string(::getpid());
    if (sd_bus_request_name(b.bus, instance.c_str(), 0) < 0) return nullptr;
  }
  return mpris;
}

// Defined here because deleting bus_ needs the whole of Bus, which the header only declares.
Mpris::~Mpris() = default;

// Runs the callbacks for waiting messages, then cuts the queue from its oldest end: of 70 requests
// the first 6 go.
void Mpris::Process() {
  // Each call handles one message; a bounded number per turn, so that a
  // flood of calls never holds the picture.
  for (int i = 0; i < 64; ++i) {
    // 0 means that nothing is left to do, a negative number that the bus failed; either ends the
    // turn.
    if (sd_bus_process(bus_->bus, nullptr) <= 0) break;
  }
  while (requests_.size() > kMaxRequests) requests_.pop_front();
}

// Needs a request in the queue, since front() of an empty deque is undefined: ask Pending first.
// The oldest comes out first.
MprisRequest Mpris::Take() {
  const MprisRequest request = requests_.front();
  requests_.pop_front();
  return request;
}

void Mpris::Update(const MprisState& state, bool jumped) {
  const bool status = state.paused != state_.paused || state.ended != state_.ended;
  const bool metadata = state.chapter != state_.chapter || state.length_micros != state_.length_micros;
  const bool volume = state.volume != state_.volume;
  // Stored after the comparisons, which need the old state, and before the signals: sd-bus calls
  // the getters to fill those in, and they must read the new one.
  state_ = state;
  if (status) sd_bus_emit_properties_changed(bus_->bus, kPath, kPlayer, "PlaybackStatus", nullptr);
  if (metadata) sd_bus_emit_properties_changed(bus_->bus, kPath, kPlayer, "Metadata", nullptr);
  if (volume) sd_bus_emit_properties_changed(bus_->bus, kPath, kPlayer, "Volume", nullptr);
  if (jumped) sd_bus_emit_signal(bus_->bus, kPath, kPlayer, "Seeked", "x", state.position_micros);
}

}  // namespace brenthaly::host
