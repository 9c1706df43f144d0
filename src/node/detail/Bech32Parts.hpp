#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace node::detail {

/// A decoded bech32 text: immutable once made, shared between the copies of an address or a
/// token identifier.
struct Bech32Parts {
  std::string hrp;
  std::vector<std::uint8_t> core;
  std::string text;  // the lower-case text form
};

/// The text in lower case (bech32 refuses mixed case, so this is the text form of any text that
/// decodes).
std::string lowerCaseBech32(std::string_view text);

/// The parts of the texts parsed last, by a hash of their text form: direct-mapped, a newer text
/// takes the place of an older one. Only texts that parsed are kept, so a faulty text is decoded
/// (and its error raised) every time. One per thread.
template <std::size_t slotCount>
class RecentBech32Parts {
public:
  /// The parts of `text` when they are kept, else none.
  std::shared_ptr<const Bech32Parts> find(std::string_view text) const {
    const std::shared_ptr<const Bech32Parts>& kept = slots_[slotOf(text)];
    return kept && kept->text == text ? kept : nullptr;
  }

  void keep(std::shared_ptr<const Bech32Parts> parts) {
    std::shared_ptr<const Bech32Parts>& slot = slots_[slotOf(parts->text)];
    slot = std::move(parts);
  }

private:
  static std::size_t slotOf(std::string_view text) { return std::hash<std::string_view>{}(text) % slotCount; }

  std::array<std::shared_ptr<const Bech32Parts>, slotCount> slots_;
};

}  // namespace node::detail
