#include "player/sound_ring.h"

#include <algorithm>
#include <cstring>

namespace kzt {

SoundRing::SoundRing() : samples_(new std::array<int16_t, kRingBytes / sizeof(int16_t)>()) {}

bool SoundRing::Lock(uint32_t offsetBytes, uint32_t sizeBytes, RingRegions* regions) {
  if (offsetBytes >= kRingBytes || sizeBytes > kRingBytes) return false;
  if (DeviceRingBuffer* device = deviceBuffer_.load(std::memory_order_acquire)) {
    return device->Lock(offsetBytes, sizeBytes, regions);
  }
  auto* base = reinterpret_cast<uint8_t*>(samples_->data());
  const uint32_t untilEnd = kRingBytes - offsetBytes;
  regions->first = base + offsetBytes;
  regions->firstBytes = std::min(sizeBytes, untilEnd);
  regions->secondBytes = sizeBytes - regions->firstBytes;
  regions->second = regions->secondBytes > 0 ? base : nullptr;
  return true;
}

void SoundRing::Unlock(const RingRegions& regions) {
  if (DeviceRingBuffer* device = deviceBuffer_.load(std::memory_order_acquire)) {
    device->Unlock(regions);
    return;
  }
  unlockCount_.fetch_add(1, std::memory_order_release);
}

uint32_t SoundRing::PlayPositionBytes() const {
  if (const DeviceRingBuffer* device = deviceBuffer_.load(std::memory_order_acquire)) {
    return device->PlayPositionBytes();
  }
  return playCursorBytes_.load(std::memory_order_acquire);
}

void SoundRing::Play(void* out, uint32_t bytes) {
  unlockCount_.load(std::memory_order_acquire);
  const auto* base = reinterpret_cast<const uint8_t*>(samples_->data());
  auto* dst = static_cast<uint8_t*>(out);
  // Only the device side moves the cursor, so it can be read relaxed here.
  uint32_t cursor = playCursorBytes_.load(std::memory_order_relaxed);
  while (bytes > 0) {
    const uint32_t chunk = std::min(bytes, kRingBytes - cursor);
    std::memcpy(dst, base + cursor, chunk);
    dst += chunk;
    bytes -= chunk;
    cursor = (cursor + chunk) % kRingBytes;
  }
  // Published only after the copy: the writer may overwrite what lies behind
  // the cursor as soon as it sees the new position.
  playCursorBytes_.store(cursor, std::memory_order_release);
}

}  // namespace kzt
