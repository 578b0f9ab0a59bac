// The shared table of who observes what; see CFNotifyRegistry.h.
#include "CFNotifyRegistry.h"

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cfnotify {

struct Registry::Header {
    uint32_t used;
    uint32_t generation;
    // The slots start on a cache line of their own.
    uint32_t reserved[14];
};

namespace {

constexpr size_t kFileBytes = 64 + Registry::kCapacity * sizeof(uint64_t);

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free,
              "the table is shared between processes, so its words must be lock-free");

std::atomic_ref<uint32_t> word(uint32_t& value) { return std::atomic_ref<uint32_t>(value); }
std::atomic_ref<uint64_t> word(uint64_t& value) { return std::atomic_ref<uint64_t>(value); }

uint64_t encode(pid_t pid, uint32_t hash) { return (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) | hash; }

} // namespace

Registry::~Registry()
{
    if (map_)
        ::munmap(map_, kFileBytes);
    if (fd_ >= 0)
        ::close(fd_);
}

bool Registry::open(int dirFd)
{
    int fd = ::openat(dirFd, "registry", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // Growing to the full size is idempotent, so processes that create the
    // file at the same moment agree; an existing table is never shrunk.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || (static_cast<size_t>(st.st_size) < kFileBytes && ::ftruncate(fd, kFileBytes) != 0)) {
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    map_ = map;
    header_ = static_cast<Header*>(map);
    slots_ = reinterpret_cast<uint64_t*>(static_cast<char*>(map) + 64);
    return true;
}

bool Registry::removed() const
{
    struct stat st {};
    return fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
}

uint32_t Registry::hashOf(std::string_view name)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

uint32_t Registry::usedSlots() const
{
    if (!header_)
        return 0;
    return std::min(word(header_->used).load(std::memory_order_acquire), kCapacity);
}

uint64_t Registry::load(uint32_t slot) const { return word(slots_[slot]).load(std::memory_order_acquire); }

bool Registry::add(pid_t pid, uint32_t hash)
{
    if (!slots_)
        return false;
    uint64_t value = encode(pid, hash);
    uint32_t used = usedSlots();
    for (uint32_t i = 0; i < used; ++i) {
        if (load(i) == value)
            return true;
    }
    for (uint32_t i = 0; i < kCapacity; ++i) {
        uint64_t expected = 0;
        if (load(i) != 0 || !word(slots_[i]).compare_exchange_strong(expected, value))
            continue;
        // The slot is written before the mark that makes readers look at it.
        std::atomic_ref<uint32_t> mark = word(header_->used);
        uint32_t seen = mark.load();
        while (seen < i + 1 && !mark.compare_exchange_weak(seen, i + 1)) {
        }
        word(header_->generation).fetch_add(1);
        return true;
    }
    return false;
}

void Registry::removeProcess(pid_t pid)
{
    uint32_t used = usedSlots();
    bool changed = false;
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t value = load(i);
        if (value != 0 && static_cast<pid_t>(value >> 32) == pid)
            changed |= word(slots_[i]).compare_exchange_strong(value, 0);
    }
    if (changed)
        word(header_->generation).fetch_add(1);
}

std::vector<pid_t> Registry::processes() const
{
    std::vector<pid_t> pids;
    uint32_t used = usedSlots();
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t value = load(i);
        if (value != 0)
            pids.push_back(static_cast<pid_t>(value >> 32));
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

bool Registry::hasProcess(pid_t pid) const
{
    uint32_t used = usedSlots();
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t value = load(i);
        if (value != 0 && static_cast<pid_t>(value >> 32) == pid)
            return true;
    }
    return false;
}

uint32_t Registry::generation() const
{
    return header_ ? word(header_->generation).load(std::memory_order_acquire) : 0;
}

} // namespace cfnotify
