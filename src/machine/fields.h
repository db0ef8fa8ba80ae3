// What walks the one list of a component's state. Each part of the machine
// keeps what it carries from one moment to the next as one plain struct
// whose Fields(f) calls f(name, field) for every field, in the order they
// are declared; a field that is itself such a struct is walked in turn.
// Snapshots copy the structs whole; what walks the lists: a tape that holds
// a state and gives it back (PutState, TakeState), and the names of the
// fields where two states differ (StateDifferences).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brenthaly::machine {

template <class T>
concept HasFields = requires(T& t) { t.Fields([](const char*, auto&) {}); };

// A state as bytes, with the shared objects it points at (a module's
// stream) held beside them.
struct StateTape {
  std::vector<std::uint8_t> bytes;
  std::vector<std::shared_ptr<const void>> objects;
  std::size_t bytes_read = 0;
  std::size_t objects_read = 0;
};

namespace fields_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};

inline void PutBytes(StateTape& tape, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  tape.bytes.insert(tape.bytes.end(), bytes, bytes + size);
}

inline bool TakeBytes(StateTape& tape, void* data, std::size_t size) {
  if (tape.bytes.size() - tape.bytes_read < size) return false;
  if (size > 0) std::memcpy(data, tape.bytes.data() + tape.bytes_read, size);
  tape.bytes_read += size;
  return true;
}

}  // namespace fields_detail

template <class T>
void PutState(StateTape& tape, const T& value) {
  using namespace fields_detail;
  if constexpr (HasFields<T>) {
    value.Fields([&tape](const char*, const auto& field) { PutState(tape, field); });
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::uint64_t size = value.size();
    PutBytes(tape, &size, sizeof size);
    PutBytes(tape, value.data(), value.size());
  } else if constexpr (IsOptional<T>::value) {
    const bool has = value.has_value();
    PutBytes(tape, &has, sizeof has);
    if (has) PutState(tape, *value);
  } else if constexpr (IsShared<T>::value) {
    tape.objects.push_back(value);
  } else {
    static_assert(std::is_trivially_copyable_v<T>, "a state's field is plain data, a string, an optional or shared");
    PutBytes(tape, &value, sizeof value);
  }
}

// False when the tape ends first.
template <class T>
bool TakeState(StateTape& tape, T& value) {
  using namespace fields_detail;
  if constexpr (HasFields<T>) {
    bool ok = true;
    value.Fields([&](const char*, auto& field) { ok = ok && TakeState(tape, field); });
    return ok;
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::uint64_t size = 0;
    if (!TakeBytes(tape, &size, sizeof size) || tape.bytes.size() - tape.bytes_read < size) return false;
    value.assign(reinterpret_cast<const char*>(tape.bytes.data() + tape.bytes_read), static_cast<std::size_t>(size));
    tape.bytes_read += static_cast<std::size_t>(size);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    bool has = false;
    if (!TakeBytes(tape, &has, sizeof has)) return false;
    if (!has) {
      value.reset();
      return true;
    }
    return TakeState(tape, value.emplace());
  } else if constexpr (IsShared<T>::value) {
    if (tape.objects_read >= tape.objects.size()) return false;
    value = std::static_pointer_cast<typename T::element_type>(
        std::const_pointer_cast<void>(tape.objects[tape.objects_read++]));
    return true;
  } else {
    return TakeBytes(tape, &value, sizeof value);
  }
}

// The names of the fields where `a` and `b` differ, "vga.registers.crtc"
// for a field of a field, under `prefix`.
template <class T>
void StateDifferences(const T& a, const T& b, const std::string& prefix, std::vector<std::string>& out) {
  if constexpr (HasFields<T>) {
    // The fields of b, in the same order as a's.
    std::vector<const void*> theirs;
    b.Fields([&theirs](const char*, const auto& field) { theirs.push_back(&field); });
    std::size_t i = 0;
    a.Fields([&](const char* name, const auto& field) {
      using Field = std::remove_cvref_t<decltype(field)>;
      const auto& other = *static_cast<const Field*>(theirs[i++]);
      StateDifferences(field, other, prefix.empty() ? std::string(name) : prefix + "." + name, out);
    });
  } else if (!(a == b)) {
    out.push_back(prefix);
  }
}

}  // namespace brenthaly::machine
