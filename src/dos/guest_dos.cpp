#include "dos/guest_dos.h"

namespace fmres::dos {

class GuestDosState {
 public:
  std::optional<Exit> exit;
};

GuestDos::GuestDos(platform::Pc&, GuestDosOptions) : state_(std::make_unique<GuestDosState>()) {}
GuestDos::~GuestDos() = default;
void GuestDos::install() {}
void GuestDos::load(const std::filesystem::path&, std::span<const std::string>) {
  throw LoadError("DOS program loading is not available yet");
}
void GuestDos::load_image(std::span<const uint8_t>, std::string_view,
                          std::span<const std::string>) {
  throw LoadError("DOS program loading is not available yet");
}
void GuestDos::set_on_exit(std::function<void()>) {}
const std::optional<Exit>& GuestDos::exit() const {
  return state_->exit;
}
uint16_t GuestDos::psp() const {
  return 0;
}

}  // namespace fmres::dos
