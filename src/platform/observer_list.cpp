/*
 * Relays each machine event at once to the registered observers, with one shared horizon deciding
 * what still gets through.
 */
#include "platform/observer_list.h"

#include <stdexcept>

namespace fmres::platform {

void ObserverList::add(MachineObserver* observer) {
  if (observer == nullptr) throw std::invalid_argument("machine observer must not be null");
  // The list keeps the bare pointer and never deletes it, so the observer must outlive the events;
  // added twice, it hears each event twice.
  observers_.push_back(observer);
}

void ObserverList::on_opl_write(Ticks at, uint8_t reg, uint8_t value) {
  if (at > horizon_) return;
  for (MachineObserver* observer : observers_) observer->on_opl_write(at, reg, value);
}

void ObserverList::on_pit_divisor(Ticks at, uint16_t divisor) {
  if (at > horizon_) return;
  for (MachineObserver* observer : observers_) observer->on_pit_divisor(at, divisor);
}

void ObserverList::on_finish(Ticks at) {
  if (at > horizon_) at = horizon_;
  for (MachineObserver* observer : observers_) observer->on_finish(at);
}

}  // namespace fmres::platform
