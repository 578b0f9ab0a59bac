// Which processes of one device observe which notification names.
//
// The table lives in the file "registry" of the device's notify folder and
// every process of the device maps it, so a poster finds the observers of a
// name by reading memory, with no system call. A slot is one 64-bit word:
// the observing pid in the high half and a 32-bit hash of the name in the
// low half, 0 for a free slot. Two names with one hash only cost an extra
// datagram: a receiver calls the observers of the name it reads, never of
// the hash.
//
// Every change is one compare-and-swap on one slot, so nothing is locked
// and a process stopped at any moment leaves the table whole. A process
// adds only its own slots; anyone may remove the slots of a process that is
// gone. Readers scan the slots below the high-water mark `used`, which only
// grows; freed slots are taken again first. A change also bumps
// `generation`, so a poster can tell when its cached connections may need
// pruning.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace cfnotify {

class Registry {
public:
    // Slots in the file: far more than a device's processes times the
    // names each observes.
    static constexpr uint32_t kCapacity = 4096;

    Registry() = default;
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens (creating if need be) and maps the registry of the notify folder
    // open as `dirFd`. False, with errno set, when it cannot.
    bool open(int dirFd);
    bool isOpen() const { return slots_ != nullptr; }
    // Whether the file was removed since it was opened (the device's run
    // folder was cleared), so a fresh one may stand in its place.
    bool removed() const;

    static uint32_t hashOf(std::string_view name);

    // Records that `pid` observes names of `hash`; true when it is recorded
    // (now or before), false when the table is full.
    bool add(pid_t pid, uint32_t hash);
    void removeProcess(pid_t pid);

    // Calls `visit(pid)` for every slot of `hash`, in slot order.
    template <class Visit> void forEachObserver(uint32_t hash, Visit&& visit) const
    {
        uint32_t used = usedSlots();
        for (uint32_t i = 0; i < used; ++i) {
            uint64_t value = load(i);
            if (value != 0 && static_cast<uint32_t>(value) == hash)
                visit(static_cast<pid_t>(value >> 32));
        }
    }

    // Every process with at least one slot, each once.
    std::vector<pid_t> processes() const;
    bool hasProcess(pid_t pid) const;
    uint32_t generation() const;

private:
    struct Header;

    uint32_t usedSlots() const;
    uint64_t load(uint32_t slot) const;

    int fd_ = -1;
    void* map_ = nullptr;
    Header* header_ = nullptr;
    uint64_t* slots_ = nullptr;
};

} // namespace cfnotify
