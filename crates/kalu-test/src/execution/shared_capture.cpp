#include "execution/shared_capture.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace kalu_test::shared_capture {
namespace {

constexpr int max_frames = 64;
constexpr std::size_t name_room = 256;
constexpr std::size_t page = 4096;
// Room is handed out in powers of two from 4 KiB up.
constexpr int smallest_class = 12;
constexpr int class_count = 64;

struct Slot {
  std::atomic<std::uint64_t> tag;  // run_index + 1; 0 for a free slot
  std::atomic<std::uint64_t> offset;
  std::atomic<std::uint64_t> size;
};

// The start of a lane; its slots follow, then its data.
struct Lane {
  std::atomic<std::uint32_t> end_claimed;
  std::uint32_t kind;
  std::int32_t signal;
  std::int32_t exit_status;
  std::uint64_t run_index_plus_one;
  std::int64_t thread_id;
  std::uint32_t name_length;
  char name[name_room];
  std::uint32_t frame_count;
  std::uintptr_t frames[max_frames];
  std::uint64_t report_begin;
  std::uint64_t report_end;
  // How far into its data the lane's child ever handed out room.
  std::atomic<std::uint64_t> high_water;
  // The records held back: they follow the first `held_from` bytes of the
  // pipe's stream, and `held_size` bytes of them are in the held room.
  std::atomic<std::uint64_t> held_from;
  std::atomic<std::uint64_t> held_size;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the shared counters must work across processes");

// Process-wide by nature: one mapping per run, made by the parent before
// its first fork and inherited by every child.
char* area = nullptr;
std::atomic<std::uint32_t>* note_claimed = nullptr;  // once per run, not per lane
std::size_t lane_count = 0;
std::uint64_t lane_size = 0;
int slots_per_lane = 0;
std::uint64_t lane_head = 0;  // bytes of a lane before its data (the held room ends there)
std::uint64_t data_size = 0;  // bytes of data per lane

// The child's bookkeeping of its lane, in its own memory: a child starts
// from the parent's untouched copy, with everything free.
Lane* own = nullptr;
Slot* own_slots = nullptr;
char* own_data = nullptr;
pid_t owner = 0;  // the child itself, not a process that one of its tests forked
std::mutex room_lock;
std::uint64_t bump = 0;
std::uint64_t free_heads[class_count];  // offset + 1 of the first free block; 0 for none
std::vector<int>* free_slots = nullptr;  // never destroyed: buffers may outlive main

Lane* lane_at(std::size_t lane) {
  return reinterpret_cast<Lane*>(area + page + lane * lane_size);
}
Slot* slots_of(Lane* lane) {
  return reinterpret_cast<Slot*>(reinterpret_cast<char*>(lane) + sizeof(Lane));
}
char* data_of(Lane* lane) { return reinterpret_cast<char*>(lane) + lane_head; }
char* held_of(Lane* lane) { return data_of(lane) - held_room; }

int size_class(std::uint64_t bytes) {
  const int bits = bytes <= 1 ? 0 : 64 - std::countl_zero(bytes - 1);
  return std::max(bits, smallest_class);
}

// Called with room_lock held. The offset of a block of 2^k bytes, or
// nothing when the lane is full.
std::optional<std::uint64_t> take_block(int k) {
  if (k >= class_count) return std::nullopt;
  if (const std::uint64_t head = free_heads[k]; head != 0) {
    std::uint64_t next = 0;
    std::memcpy(&next, own_data + (head - 1), sizeof next);
    free_heads[k] = next;
    return head - 1;
  }
  const std::uint64_t block = std::uint64_t{1} << k;
  if (block > data_size || bump > data_size - block) return std::nullopt;
  const std::uint64_t at = bump;
  bump += block;
  own->high_water.store(bump, std::memory_order_relaxed);
  return at;
}

// Called with room_lock held.
void give_block(std::uint64_t offset, std::uint64_t capacity) {
  const int k = size_class(capacity);
  std::memcpy(own_data + offset, &free_heads[k], sizeof free_heads[k]);
  free_heads[k] = offset + 1;
}

}  // namespace

bool create(std::size_t lanes, int slots_wanted) noexcept {
  if (area != nullptr) return true;
  if (lanes == 0) lanes = 1;
  // Only the pages a child writes cost memory; the size only bounds how
  // much output the running tests can hold at once.
  for (const std::uint64_t size : {std::uint64_t{64} << 30, std::uint64_t{4} << 30,
                                   std::uint64_t{256} << 20}) {
    const std::uint64_t per_lane = (size - page) / lanes / page * page;
    const int slots = slots_wanted > 0
                          ? std::clamp(slots_wanted, 1, 4096)
                          : static_cast<int>(std::clamp<std::size_t>(4096 / lanes, 64, 4096));
    const std::uint64_t head =
        (sizeof(Lane) + slots * sizeof(Slot) + page - 1) / page * page + held_room;
    if (per_lane < head + (std::uint64_t{1} << 20)) continue;
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) continue;
    area = static_cast<char*>(at);
    note_claimed = reinterpret_cast<std::atomic<std::uint32_t>*>(area);
    lane_count = lanes;
    lane_size = per_lane;
    slots_per_lane = slots;
    lane_head = head;
    data_size = per_lane - head;
    return true;
  }
  return false;
}

bool available() noexcept { return area != nullptr; }

void use_in_this_process(std::size_t lane) noexcept {
  if (area == nullptr || lane >= lane_count) return;
  own = lane_at(lane);
  own_slots = slots_of(own);
  own_data = data_of(own);
  owner = ::getpid();
  bump = 0;
  std::fill(std::begin(free_heads), std::end(free_heads), 0);
  free_slots = new (std::nothrow) std::vector<int>();
  if (free_slots == nullptr) {
    own = nullptr;
    return;
  }
  try {
    free_slots->reserve(static_cast<std::size_t>(slots_per_lane));
  } catch (...) {
    own = nullptr;
    return;
  }
  for (int slot = slots_per_lane - 1; slot >= 0; --slot) free_slots->push_back(slot);
}

bool recording() noexcept { return own != nullptr && ::getpid() == owner; }

std::optional<std::string> output_of(std::size_t lane, std::size_t run_index) {
  if (area == nullptr || lane >= lane_count) return std::nullopt;
  Lane* const at = lane_at(lane);
  const Slot* const slots = slots_of(at);
  for (int i = 0; i < slots_per_lane; ++i) {
    if (slots[i].tag.load() != run_index + 1) continue;
    const std::uint64_t offset = slots[i].offset.load();
    const std::uint64_t size = slots[i].size.load();
    if (offset > data_size || size > data_size - offset) return std::string();
    return std::string(data_of(at) + offset, size);
  }
  return std::nullopt;
}

CrashRecord crash_record(std::size_t lane) {
  CrashRecord record;
  if (area == nullptr || lane >= lane_count) return record;
  const Lane* const at = lane_at(lane);
  if (at->end_claimed.load() == 0) return record;
  switch (static_cast<RecordedEnd>(at->kind)) {
    case RecordedEnd::Signal:
    case RecordedEnd::Exit:
    case RecordedEnd::Terminate:
    case RecordedEnd::TerminateHandedOver:
      record.kind = static_cast<RecordedEnd>(at->kind);
      break;
    default:
      return record;
  }
  if (at->run_index_plus_one != 0) record.run_index = at->run_index_plus_one - 1;
  record.signal = at->signal;
  record.exit_status = at->exit_status;
  record.thread_id = static_cast<long>(at->thread_id);
  record.report_begin = static_cast<std::size_t>(at->report_begin);
  record.report_end = static_cast<std::size_t>(at->report_end);
  record.thread_name.assign(at->name, std::min<std::size_t>(at->name_length, name_room));
  const std::uint32_t frames = std::min<std::uint32_t>(at->frame_count, max_frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    record.frames.push_back(reinterpret_cast<const void*>(at->frames[i]));
  }
  return record;
}

void clear(std::size_t lane) noexcept {
  if (area == nullptr || lane >= lane_count) return;
  Lane* const at = lane_at(lane);
  const std::uint64_t used = std::min(at->high_water.load(), data_size);
  if (used > 0) (void)::madvise(data_of(at), used, MADV_REMOVE);
  at->high_water.store(0);
  Slot* const slots = slots_of(at);
  for (int i = 0; i < slots_per_lane; ++i) slots[i].tag.store(0, std::memory_order_relaxed);
  at->held_size.store(0);
  at->held_from.store(0);
  at->frame_count = 0;
  at->run_index_plus_one = 0;
  at->end_claimed.store(0);
}

// hold and held_sent are called by the child's test loop only, never in a
// process that a test forked: no process id to compare.
bool hold(std::string_view records) noexcept {
  if (own == nullptr) return false;
  const std::uint64_t size = own->held_size.load(std::memory_order_relaxed);
  if (records.size() > held_room - size) return false;
  if (!records.empty()) std::memcpy(held_of(own) + size, records.data(), records.size());
  // Published after the bytes: a child that dies in between holds the
  // records before these, whole.
  own->held_size.store(size + records.size(), std::memory_order_release);
  return true;
}

void held_sent(std::uint64_t sent_total) noexcept {
  if (own == nullptr) return;
  // Emptied first: a child that dies between the two stores holds nothing,
  // rather than bytes the pipe has already given.
  own->held_size.store(0, std::memory_order_release);
  own->held_from.store(sent_total, std::memory_order_release);
}

std::string held_records(std::size_t lane, std::uint64_t received) {
  if (area == nullptr || lane >= lane_count) return {};
  Lane* const at = lane_at(lane);
  const std::uint64_t from = at->held_from.load();
  const std::uint64_t size = std::min<std::uint64_t>(at->held_size.load(), held_room);
  // Bytes the pipe still holds come before the held ones: without them
  // the held ones are no use.
  if (received < from || received - from >= size) return {};
  const std::uint64_t skip = received - from;
  return std::string(held_of(at) + skip, size - skip);
}

bool claim_backtrace_note() noexcept {
  if (note_claimed == nullptr) return true;
  // A process that a test forked prints its reports for itself, as it
  // would from a runner in one process.
  if (own != nullptr && ::getpid() != owner) return true;
  return note_claimed->exchange(1) == 0;
}

bool Bytes::open(std::size_t run_index) noexcept {
  if (own == nullptr || slot_ >= 0) return false;
  {
    std::lock_guard lock(room_lock);
    if (free_slots->empty()) return false;
    slot_ = free_slots->back();
    free_slots->pop_back();
  }
  Slot& slot = own_slots[slot_];
  slot.offset.store(0);
  slot.size.store(0);
  slot.tag.store(run_index + 1);
  return true;
}

bool Bytes::append(std::string_view first, std::string_view second) noexcept {
  if (slot_ < 0) return false;
  const std::uint64_t need = size_ + first.size() + second.size();
  if (need < size_) return false;
  Slot& slot = own_slots[slot_];
  if (need > capacity_) {
    std::optional<std::uint64_t> block;
    const int k = size_class(need);
    {
      std::lock_guard lock(room_lock);
      block = take_block(k);
    }
    if (!block) return false;
    if (size_ > 0) std::memcpy(own_data + *block, own_data + offset_, size_);
    // The old bytes are in the new block before it is published, so the
    // parent finds them all whenever the child dies.
    slot.offset.store(*block, std::memory_order_release);
    if (capacity_ > 0) {
      std::lock_guard lock(room_lock);
      give_block(offset_, capacity_);
    }
    offset_ = *block;
    capacity_ = std::uint64_t{1} << k;
  }
  // An empty part may have no storage at all (a null data pointer), which
  // memcpy must not be handed even for no bytes.
  if (!first.empty()) std::memcpy(own_data + offset_ + size_, first.data(), first.size());
  if (!second.empty()) {
    std::memcpy(own_data + offset_ + size_ + first.size(), second.data(), second.size());
  }
  size_ = need;
  slot.size.store(size_, std::memory_order_release);
  return true;
}

std::string_view Bytes::view() const noexcept {
  if (slot_ < 0 || size_ == 0) return {};
  return std::string_view(own_data + offset_, size_);
}

void Bytes::release() noexcept {
  if (slot_ < 0) return;
  // A process that a test forked holds a copy of this buffer; the slot and
  // the room belong to the child that runs the tests.
  if (::getpid() == owner) {
    own_slots[slot_].tag.store(0);
    std::lock_guard lock(room_lock);
    if (capacity_ > 0) give_block(offset_, capacity_);
    free_slots->push_back(slot_);  // never grows past its reserved size
  }
  slot_ = -1;
  offset_ = capacity_ = size_ = 0;
}

void record_end(RecordedEnd kind, std::optional<std::size_t> run_index, int signal,
                int exit_status, std::string_view thread_name, long thread_id,
                const void* const* frames, int frame_count, std::size_t report_begin,
                std::size_t report_end) noexcept {
  if (!recording()) return;
  std::uint32_t unclaimed = 0;
  if (!own->end_claimed.compare_exchange_strong(unclaimed, 1)) return;
  own->kind = static_cast<std::uint32_t>(kind);
  own->run_index_plus_one = run_index ? *run_index + 1 : 0;
  own->signal = signal;
  own->exit_status = exit_status;
  own->thread_id = thread_id;
  const std::size_t length = std::min(thread_name.size(), name_room);
  std::memcpy(own->name, thread_name.data(), length);
  own->name_length = static_cast<std::uint32_t>(length);
  const int count = std::clamp(frame_count, 0, max_frames);
  for (int i = 0; i < count; ++i) own->frames[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
  own->frame_count = static_cast<std::uint32_t>(count);
  own->report_begin = report_begin;
  own->report_end = report_end;
}

}  // namespace kalu_test::shared_capture
