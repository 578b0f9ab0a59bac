// Which processes of one device observe which notification names.
//
// The table is a System V shared memory segment that every process of the
// device attaches, so a poster finds the observers of a name by reading
// memory, with no system call. A segment's size is fixed when it is made,
// so no other process can shrink it under a reader: reading the table can
// never fault. The file "registry" of the device's notify folder names the
// segment (its id and a random token that its header repeats); the segment
// is marked for removal as soon as it is made, so it goes with the last
// process that has it attached and a device leaves none behind.
//
// A slot is one 64-bit word: the observing pid in the high half and a
// 32-bit hash of the name in the low half, 0 for a free slot. Two names
// with one hash only cost an extra datagram: a receiver calls the observers
// of the name it reads, never of the hash.
//
// Every change is one compare-and-swap on one slot, so nothing is locked
// and a process stopped at any moment leaves the table whole. A process
// adds only its own slots; anyone may remove the slots of a process that is
// gone. Readers scan the slots below the high-water mark `used`, which only
// grows; freed slots are taken again first. The header counts the slots in
// use: an add counts after it takes its slot and a removal before it frees
// one, so a scan never finds fewer slots than the count says unless
// something outside the table's own operations changed it. A change also
// bumps `generation`, so a poster can tell when its cached connections may
// need pruning. A registration that finds the table full marks it
// overflowed for good: posters then send to every process of the device.
//
// Whatever the file or the segment holds is checked before it is used: a
// file that names no segment of this user's own making with the token the
// file gives, or a table whose header or count is wrong, is unusable, and
// the process that finds it so makes a new table and names it in the file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace cfnotify {

struct RegistryHeader;

class Registry {
public:
    // Slots in a table: far more than a device's processes times the names
    // each observes.
    static constexpr uint32_t kCapacity = 4096;

    Registry() = default;
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    enum class Join { failed, attached, made };
    // Attaches the table that the registry file of the notify folder open
    // as `dirFd` names; when it names none that is usable, or names the
    // table attached now and `replace` says that one is damaged, makes a
    // new one and names it in the file. Processes that join at once agree
    // on one table: the choice is made under a lock on the folder (waited
    // for a moment at most). `failed`, with errno set, when no table can
    // be had; the table attached before, if any, then stays.
    Join join(int dirFd, bool replace = false);
    bool isOpen() const { return slots_ != nullptr; }
    // Whether the registry file looks as it did when this table was joined
    // or last confirmed: one stat of the file, for every post.
    bool fileUnchanged(int dirFd) const;
    // Whether the file, read again, still names this table (remembering
    // how it looks now, when it does).
    bool confirm(int dirFd);

    static uint32_t hashOf(std::string_view name);

    // Records that `pid` observes names of `hash`; true when it is recorded
    // (now or before), false when the table is full (it is then marked
    // overflowed).
    bool add(pid_t pid, uint32_t hash);
    void removeProcess(pid_t pid);

    // Calls `visit(pid)` for every slot of `hash`, in slot order. False
    // when the table shows damage: a header that is not the one made, or
    // fewer slots in use than the count says, twice in a row.
    template <class Visit> bool forEachObserver(uint32_t hash, Visit&& visit) const
    {
        for (int look = 0; look < 2; ++look) {
            Census before = census();
            uint32_t used = usedSlots(), inUse = 0;
            for (uint32_t i = 0; i < used; ++i) {
                uint64_t value = load(i);
                inUse += value != 0;
                if (look == 0 && value != 0 && static_cast<uint32_t>(value) == hash)
                    visit(static_cast<pid_t>(value >> 32));
            }
            if (looksWhole(before, inUse))
                return true;
        }
        return false;
    }

    // Whether a registration found the table full.
    bool overflowed() const;
    // Every process with at least one slot, each once.
    std::vector<pid_t> processes() const;
    bool hasProcess(pid_t pid) const;
    uint32_t generation() const;

private:
    using Header = RegistryHeader;
    struct FileLook {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        long ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const FileLook&) const = default;
    };
    // The count and the generation as a scan began.
    struct Census {
        uint32_t count, generation;
        bool header;
    };

    Census census() const;
    bool looksWhole(const Census& before, uint32_t inUse) const;
    uint32_t usedSlots() const;
    uint64_t load(uint32_t slot) const;
    void detach();
    bool attachNamed(int dirFd, bool avoidCurrent);
    bool makeAndName(int dirFd);

    void* map_ = nullptr;
    Header* header_ = nullptr;
    uint64_t* slots_ = nullptr;
    FileLook look_;
};

} // namespace cfnotify
